// Every command of the tree, each made afresh by its function from the
// program's dependencies: the command owns its flags' values, and its run
// function reaches the world through `deps` alone. root.cpp puts them
// together; `deps` must outlive what they return.
#pragma once

#include <memory>

#include "cli/cli.h"
#include "cmd/deps.h"

namespace cmd {

std::unique_ptr<cli::Command> NewConfigureCmd(const Deps& deps);  // configure.cpp

namespace api {
std::unique_ptr<cli::Command> NewCallCmd(const Deps& deps);  // api/call.cpp
}  // namespace api

namespace company {
std::unique_ptr<cli::Command> NewCompanyQueryCmd(const Deps& deps);  // company/query.cpp
}  // namespace company

namespace depart {
std::unique_ptr<cli::Command> NewSearchCmd(const Deps& deps);  // depart/search.cpp
}  // namespace depart

namespace goods {
std::unique_ptr<cli::Command> NewSearchCmd(const Deps& deps);  // goods/search.cpp
}  // namespace goods

namespace docs {
std::unique_ptr<cli::Command> NewGetCmd(const Deps& deps);   // docs/get.cpp
std::unique_ptr<cli::Command> NewListCmd(const Deps& deps);  // docs/list.cpp
}  // namespace docs

}  // namespace cmd
