// Destruction of decoded values.
//
// Ordinary member-wise destruction recurses once per nesting level, and a
// parsed value may be 10000 levels deep. Shallow values are destroyed the
// ordinary way; past a fixed recursion budget the remaining levels are taken
// apart with an explicit stack instead.
#include <vector>

#include "json/json.h"

namespace json {

namespace {

constexpr int kRecursionBudget = 64;
thread_local int t_destroy_depth = 0;

bool IsNonEmptyContainer(const Value& v) {
  if (const auto* arr = std::get_if<Array>(&v.v)) return !arr->empty();
  if (const auto* obj = std::get_if<Object>(&v.v)) return !obj->empty();
  return false;
}

// Moves every child of v that still holds something nested onto `pending`,
// leaving an empty container in its place.
void Detach(Value& v, std::vector<Value>& pending) {
  if (auto* arr = std::get_if<Array>(&v.v)) {
    for (Value& child : *arr) {
      if (IsNonEmptyContainer(child)) pending.push_back(std::move(child));
    }
  } else if (auto* obj = std::get_if<Object>(&v.v)) {
    for (auto& member : *obj) {
      if (IsNonEmptyContainer(member.second)) pending.push_back(std::move(member.second));
    }
  }
}

}  // namespace

// Values taken apart here are held in `pending`, whose growth may fail for
// want of memory: the process then ends (std::terminate), as it would on
// the recursion this replaces running out of stack.
// NOLINTNEXTLINE(bugprone-exception-escape)
Value::~Value() {
  if (!IsNonEmptyContainer(*this)) return;
  if (t_destroy_depth < kRecursionBudget) {
    ++t_destroy_depth;
    v.emplace<std::nullptr_t>();  // destroys the children, one level deeper
    --t_destroy_depth;
    return;
  }
  // Out of budget: every value taken from `pending` gives up its nested
  // children before it is destroyed, so its destructor finds only leaves.
  std::vector<Value> pending;
  Detach(*this, pending);
  while (!pending.empty()) {
    Value current = std::move(pending.back());
    pending.pop_back();
    Detach(current, pending);
  }
}

}  // namespace json
