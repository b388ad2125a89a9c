// The page host's out-of-line parts (its signal lives in the generated code).
#include "ui/page_host/page_host.hpp"

namespace kesp::ui::pages::host {

PageHost::~PageHost() = default;

}  // namespace kesp::ui::pages::host
