#pragma once
// The scene's meshes and materials, as a 3D package's exporter would have written them.
#include <string>
#include <vector>

#include "tools/writer/writer.h"

// One object for each row of the object texture table, in file order, which is also the drawing order:
// the sky first, the rows that blend last, each group in the table's order.
std::vector<std::string> objectnames();

// Builds every object and material of the scene.
wmesh makemesh();
