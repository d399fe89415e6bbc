#pragma once
// Shows a text in a modal message box captioned "Error"; on standard error where no box can be shown.
void errorbox(const char* text);
