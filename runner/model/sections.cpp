// The tree of a body's sections, grown as runs meet them: a node is done
// once it ran to its end with every child it has done.
#include "runner/model/sections.hpp"

#include <exception>
#include <string_view>
#include <vector>

#include "runner/model/show_text.hpp"
#include "runner/section.hpp"

namespace runner {

struct SectionRuns::State {
  struct Node {
    std::string name;
    unsigned line = 0;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    bool done = false;
    std::size_t child_entered_in = 0;  // the run that entered one of its children
  };
  Node root;
  Node* current = &root;
  Node* last_entered = nullptr;
  std::size_t run = 0;
  bool progress = false;
  bool left_by_stop = false;  // a section was left by an exception this run
  std::optional<std::string> unwound;
};

namespace {

using Node = SectionRuns::State::Node;

thread_local SectionRuns::State* t_sections = nullptr;

bool children_done(const Node& node) {
  for (const std::unique_ptr<Node>& child : node.children) {
    if (!child->done) {
      return false;
    }
  }
  return true;
}

std::string note_for(const Node* node) {
  std::vector<const Node*> path;
  for (; node != nullptr && node->parent != nullptr; node = node->parent) {
    path.push_back(node);
  }
  if (path.empty()) {
    return {};
  }
  std::string out = "\n  in section ";
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    if (it != path.rbegin()) {
      out += " / ";
    }
    out += detail::quoted((*it)->name);
  }
  return out;
}

}  // namespace

SectionRuns::SectionRuns() : state_(std::make_unique<State>()), previous_(t_sections) {
  t_sections = state_.get();
}

SectionRuns::~SectionRuns() {
  t_sections = previous_;
}

void SectionRuns::begin_run() {
  ++state_->run;
  state_->current = &state_->root;
  state_->last_entered = nullptr;
  state_->progress = false;
  state_->left_by_stop = false;
  state_->unwound.reset();
}

bool SectionRuns::end_run() {
  State& s = *state_;
  s.current = &s.root;
  // A run that a failure ended inside a section never met the sections
  // after it: one more run looks for them.
  if (children_done(s.root) && !s.left_by_stop) {
    return false;
  }
  if (!s.progress) {
    // A body that changed between runs: it entered nothing this time, or
    // ended no section it entered. Its deepest section this run counts as
    // run to its end, so that the runs end.
    if (s.last_entered == nullptr) {
      return false;
    }
    s.last_entered->done = true;
    for (Node* up = s.last_entered->parent; up->parent != nullptr && children_done(*up);
         up = up->parent) {
      up->done = true;
    }
  }
  return !children_done(s.root) || s.left_by_stop;
}

std::optional<std::string> SectionRuns::take_unwound_note() {
  std::optional<std::string> note = std::move(state_->unwound);
  state_->unwound.reset();
  return note;
}

std::string section_note() {
  return t_sections != nullptr ? note_for(t_sections->current) : std::string();
}

namespace detail {

Section::Section(TextArg name, unsigned line) : node_(nullptr), uncaught_(0), entered_(true) {
  SectionRuns::State* s = t_sections;
  if (s == nullptr) {
    return;
  }
  Node* parent = s->current;
  const std::string_view text(name.data, name.size);
  Node* node = nullptr;
  for (const std::unique_ptr<Node>& child : parent->children) {
    if (child->line == line && child->name == text) {
      node = child.get();
      break;
    }
  }
  if (node == nullptr) {
    node = parent->children.emplace_back(std::make_unique<Node>()).get();
    node->name = text;
    node->line = line;
    node->parent = parent;
  }
  if (node->done || parent->child_entered_in == s->run) {
    entered_ = false;
    return;
  }
  parent->child_entered_in = s->run;
  s->current = node;
  s->last_entered = node;
  s->unwound.reset();
  node_ = node;
  uncaught_ = std::uncaught_exceptions();
}

Section::~Section() {
  SectionRuns::State* s = t_sections;
  Node* node = static_cast<Node*>(node_);
  if (node == nullptr || s == nullptr || s->current != node) {
    return;
  }
  if (std::uncaught_exceptions() > uncaught_) {
    s->left_by_stop = true;
    if (!s->unwound) {
      s->unwound = note_for(node);
    }
  }
  if (children_done(*node)) {
    node->done = true;
    s->progress = true;
  }
  s->current = node->parent;
}

}  // namespace detail
}  // namespace runner
