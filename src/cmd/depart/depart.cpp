/*
 * Fills the depart group command, then sets up its search subcommand.
 */
#include "cmd/depart/depart.h"

namespace cmd::depart {

cli::Command DepartCmd;

void Setup() {
  DepartCmd = cli::Command{.Use = "depart", .Short = "部门相关命令", .Long = "部门相关命令"};
  SetupSearch();
}

}  // namespace cmd::depart
