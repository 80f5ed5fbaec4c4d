#pragma once
// Wavefront OBJ reader.
