// What the window's two editors open on and which one is open; at most one is. The targets are
// the plain data of ui/window_request, which the controller and the popup hand over too.
#pragma once

#include <cstdint>

#include "ui/window_request/window_request.hpp"

namespace kesp::ui::editors {

using window_request::editor_kind;
using window_request::EditorKind;
using window_request::EditorTarget;
using window_request::EditRule;
using window_request::EditWildcard;
using window_request::FolderWildcard;
using window_request::NewRule;
using window_request::NewWildcard;
using window_request::RuleFromNotification;

// The open editor: which one and what it was opened on.
struct OpenEditor {
  EditorKind kind = EditorKind::Rule;
  EditorTarget target;
  friend bool operator==(const OpenEditor&, const OpenEditor&) = default;
};

}  // namespace kesp::ui::editors
