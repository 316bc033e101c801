/*
 * Builds the immutable nodes behind Error values and searches the graph they form. New makes a
 * leaf, the two wrapping functions add a node that shares ownership of its cause, and Join adds
 * one with several causes. Both searches follow the links that Causes reports: FindNode puts a
 * caller's question to each node, while Is compares node addresses.
 */
#include "core/lib/error.h"

namespace hollvane {

// The default for a leaf. A node type that wraps something has to override this, or both searches
// end at it.
std::vector<Error> ErrorNode::Causes() const { return {}; }

std::string Error::Message() const { return node_ ? node_->Message() : std::string(); }

namespace errors {
namespace {

class MessageNode final : public ErrorNode {
 public:
  explicit MessageNode(std::string message) : message_(std::move(message)) {}
  std::string Message() const override { return message_; }

 private:
  std::string message_;
};

class WrapNode final : public ErrorNode {
 public:
  WrapNode(Error cause, std::string message) : cause_(std::move(cause)), message_(std::move(message)) {}
  std::string Message() const override { return message_; }
  std::vector<Error> Causes() const override { return {cause_}; }

 private:
  Error cause_;
  std::string message_;
};

class JoinNode final : public ErrorNode {
 public:
  explicit JoinNode(std::vector<Error> members) : members_(std::move(members)) {}
  std::string Message() const override {
    std::string out;
    for (const Error& e : members_) {
      if (!out.empty()) out += '\n';
      out += e.Message();
    }
    return out;
  }
  std::vector<Error> Causes() const override { return members_; }

 private:
  std::vector<Error> members_;
};

}  // namespace

Error New(std::string message) { return Error(std::make_shared<const MessageNode>(std::move(message))); }

Error Wrap(const Error& err, std::string_view context) {
  if (!err) return Error();
  std::string message(context);
  message += ": ";
  message += err.Message();
  return Error(std::make_shared<const WrapNode>(err, std::move(message)));
}

Error WrapWithMessage(const Error& cause, std::string message) {
  // Without a cause the message still makes an error, unlike Wrap, where a null error stays null.
  if (!cause) return New(std::move(message));
  return Error(std::make_shared<const WrapNode>(cause, std::move(message)));
}

Error Join(std::vector<Error> errs) {
  std::vector<Error> members;
  for (Error& e : errs) {
    if (e) members.push_back(std::move(e));
  }
  if (members.empty()) return Error();
  // A lone member keeps its own node and so still compares equal to the error passed in; a
  // JoinNode around it would have a new identity.
  if (members.size() == 1) return members.front();
  return Error(std::make_shared<const JoinNode>(std::move(members)));
}

namespace internal {

// Tests a node before its causes, and one cause's whole subtree before the next cause, so an outer
// match wins over one it wraps.
const ErrorNode* FindNode(const Error& err, bool (*match)(const ErrorNode*)) {
  const ErrorNode* node = err.node();
  if (node == nullptr) return nullptr;
  if (match(node)) return node;
  for (const Error& cause : node->Causes()) {
    // The causes vector is a copy, but its nodes live as long as `err` holds them.
    if (const ErrorNode* found = FindNode(cause, match)) return found;
  }
  return nullptr;
}

}  // namespace internal

bool Is(const Error& err, const Error& target) {
  // A null target matches only a null err.
  if (!target) return !err;
  const ErrorNode* want = target.node();
  std::vector<Error> stack{err};
  while (!stack.empty()) {
    Error e = std::move(stack.back());
    stack.pop_back();
    if (!e) continue;
    if (e.node() == want) return true;
    // The last cause is visited first, which cannot change a yes-or-no answer.
    for (Error& cause : e.node()->Causes()) stack.push_back(std::move(cause));
  }
  return false;
}

}  // namespace errors
}  // namespace hollvane
