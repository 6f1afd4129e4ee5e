// The goods group: goods record look-ups.
#pragma once

#include "cli/cli.h"

namespace cmd::goods {

extern cli::Command GoodsCmd;
extern cli::Command SearchCmd;

void Setup();
void SetupSearch();  // search.cpp

}  // namespace cmd::goods
