// Triangle strips in PLY files. Assimp's PLY reader keeps only the last
// triangle of an `element tristrips` (it writes every triangle of the strips
// into the one face slot it made for the element), so the strips are read
// here and turned into triangles over the file's own vertex indices.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The triangles of the file's `element tristrips`, three vertex indices
// each: every instance of the element is a strip, -1 in a list restarts it,
// every second triangle of a strip is turned to keep the strip's winding, and
// triangles with a repeated corner (the joins between strips) are left out.
// ASCII and both binary forms. False when the bytes are not a PLY file with
// such an element (then `triangles` is empty).
bool read_ply_strips(const std::vector<uint8_t> &bytes, std::vector<uint32_t> *triangles);
