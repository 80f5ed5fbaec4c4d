#pragma once
// The command's options for the limits on hulls: --cover and --max-hulls.

#include <string>

#include <CLI/CLI.hpp>

#include "decompose.h"

namespace tolvex {

struct LimitOptions {
  bool cover = false;
  std::string maxHulls = "0";
};

// Adds --cover and --max-hulls to app, writing into options.
void addLimitOptions(CLI::App& app, LimitOptions& options);

// Checks the options and copies them into parameters; an empty string when they are
// valid, else the usage error to show.
std::string applyLimitOptions(const LimitOptions& options, Parameters& parameters);

// The corner limit of --method precise, after applyLimitOptions: --max-vertices as
// typed (given: whether the user gave it; if not, the precise request's default). It
// always covers, so --cover is implied; 0 sets no limit. An empty string when valid,
// else the usage error to show.
std::string applyPreciseVertexLimit(const std::string& maxVertices, bool given, Parameters& parameters);

// What --help says about the limits.
extern const char* const LIMITS_HELP;

}  // namespace tolvex
