/*
 * Turns a sound-library error code into its message by indexing a fixed table, so the position of
 * each string is its code, and inserting or removing one shifts the meaning of those after it.
 */
#include "app/errortext.h"

// The result points to a string literal: it lasts for the whole run and must not be freed.
const char* errortext(int32_t code) {
    static const char* const texts[] = {
        "No errors",
        "Cannot call this command after FSOUND_Init.  Call FSOUND_Close first.",
        "This command failed because FSOUND_Init was not called",
        "Error initializing output device.",
        "The output device is already in use and cannot be reused.",
        "Playing the sound failed.",
        "Soundcard does not support the features needed for this soundsystem (16bit stereo output)",
        "Error setting cooperative level for hardware.",
        "Error creating hardware sound buffer.",
        "File not found",
        "Unknown file format",
        "Error loading file",
        "Not enough memory ",
        "The version number of this file format is not supported",
        "Incorrect mixer selected",
        "An invalid parameter was passed to this function",
        "Tried to use A3D and not an A3D hardware card, or dll didnt exist, try another output type.",
        "Tried to use an EAX command on a non EAX enabled channel or output.",
        "Failed to allocate a new channel",
    };
    // Unsigned, so a negative code falls past the table.
    const uint32_t n = sizeof texts / sizeof texts[0];
    // Code 9 gives "File not found"; 19, one past the last entry, and -1, which becomes
    // 4294967295, both give "Unknown error".
    return uint32_t(code) < n ? texts[uint32_t(code)] : "Unknown error";
}
