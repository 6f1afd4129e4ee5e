// The company group: company look-ups.
#pragma once

#include "cli/cli.h"

namespace cmd::company {

extern cli::Command CompanyCmd;
extern cli::Command CompanyQueryCmd;

void Setup();
void SetupQuery();  // companyquery.cpp

}  // namespace cmd::company
