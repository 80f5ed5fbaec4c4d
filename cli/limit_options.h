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

// What --help says about the limits.
extern const char* const LIMITS_HELP;

}  // namespace tolvex
