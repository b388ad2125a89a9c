// What the main window's state asks of its views beyond drawing: which editor is open and on
// what, which list should bring a row into view, and which row's menu the keyboard opened.
#pragma once

#include <cstdint>

#include "ui/app/row_key.hpp"
#include "ui/pages/host/scroll_request.hpp"
#include "ui/window_request/window_request.hpp"

namespace kesp::ui::app {

// The editors and what they open on, and the requests of the window's callers (ui/window_request:
// the Controller and the popup hand them over too).
using window_request::editor_kind;
using window_request::EditorKind;
using window_request::EditorTarget;
using window_request::EditRule;
using window_request::EditWildcard;
using window_request::FolderWildcard;
using window_request::NewRule;
using window_request::NewWildcard;
using window_request::OpenEditorOn;
using window_request::RuleFromNotification;
using window_request::ShowPage;
using window_request::WindowRequest;

// The open editor: which one and what it was opened on.
struct OpenEditor {
  EditorKind kind = EditorKind::Rule;
  EditorTarget target;
  friend bool operator==(const OpenEditor&, const OpenEditor&) = default;
};

// Which list brings a row into view (pages/host: the pages ask for it too).
using pages::host::ScrollList;
using pages::host::ScrollRequest;

// The row menu that the keyboard asked for: the selected row's key, shown beside that row.
struct RowMenuRequest {
  RowKey key;
  std::uint64_t serial = 0;
  friend bool operator==(const RowMenuRequest&, const RowMenuRequest&) = default;
};

}  // namespace kesp::ui::app
