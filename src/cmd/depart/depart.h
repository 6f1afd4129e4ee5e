// The depart group: department look-ups.
#pragma once

#include "cli/cli.h"

namespace cmd::depart {

extern cli::Command DepartCmd;
extern cli::Command SearchCmd;

void Setup();
void SetupSearch();  // search.cpp

}  // namespace cmd::depart
