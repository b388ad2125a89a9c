// What the main window's state asks of its views beyond drawing: which editor is open and on
// what (ui/editors), which list should bring a row into view, and which row's menu the keyboard
// opened.
#pragma once

#include <cstdint>

#include "ui/app/row_key.hpp"
#include "ui/editors/editor_target.hpp"
#include "ui/page_host/scroll_request.hpp"
#include "ui/window_request/window_request.hpp"

namespace kesp::ui::app {

// The two editors of the main window and what they open on.
using editors::editor_kind;
using editors::EditorKind;
using editors::EditorTarget;
using editors::EditRule;
using editors::EditWildcard;
using editors::FolderWildcard;
using editors::NewRule;
using editors::NewWildcard;
using editors::OpenEditor;
using editors::RuleFromNotification;

// The requests of the window's callers (ui/window_request: the controller and the popup hand them
// over).
using window_request::OpenEditorOn;
using window_request::ShowPage;
using window_request::WindowRequest;

// Which list brings a row into view (page_host: the pages ask for it too).
using pages::host::ScrollList;
using pages::host::ScrollRequest;

// The row menu that the keyboard asked for: the selected row's key, shown beside that row.
struct RowMenuRequest {
  RowKey key;
  std::uint64_t serial = 0;
  friend bool operator==(const RowMenuRequest&, const RowMenuRequest&) = default;
};

}  // namespace kesp::ui::app
