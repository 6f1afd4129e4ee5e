// The docs group: the platform's method documentation.
#pragma once

#include "cli/cli.h"

namespace cmd::docs {

extern cli::Command DocsCmd;
extern cli::Command ListCmd;

void Setup();
void SetupGet();   // get.cpp
void SetupList();  // list.cpp

}  // namespace cmd::docs
