#pragma once
// The point cleaning in front of every hull build: near-duplicates are merged (of two
// points closer than the tolerance on every axis the one farther from the centre
// stays) and a cloud that is flat on some axis, or has fewer than three points, is
// replaced by a small box around it. The fast path compares each point only with the
// kept points in the cells of a hash grid near it; it keeps the same points, in the
// same order, as the comparison of all pairs that the reference path makes.

#include <cstdint>

#include "hullmath.h"

namespace cd {

// Clouds of this many points or more are cleaned on the pool when it has threads.
constexpr uint32_t PARALLEL_CLEAN_POINTS = 16384;

// Cleans count points (stride bytes apart) into output, which has room for
// max(count, 8) points. On success the kept points are in box-normalised units and
// scale brings them back.
bool cleanPoints(uint32_t count, const float* firstPoint, uint32_t stride, uint32_t& keptCount,
                 Vec3* output, float tolerance, Vec3& scale);

}  // namespace cd
