// The details and icon of every program file a view shows, for the whole run: the first request
// of a path reads it once in the background, and the result comes back on the UI thread, where
// the store keeps it and tells its observers so every window that shows programs draws again.
// One store per run, shared by every window, view and action; it lives on the UI thread.
#pragma once

#include <QImage>
#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/details/program_icon.hpp"
#include "ui/programs/program_table.hpp"
#include "ui/runtime/dispatcher.hpp"
#include "ui/runtime/ports.hpp"
#include "ui/runtime/services.hpp"

namespace kesp::ui::program_store {

// A program's icon as the views draw it: straight alpha, one frame, a scale factor of 1. None
// for an icon that is no usable image (a size not above 0, a byte count that overflows, fewer
// pixels than its size).
[[nodiscard]] std::optional<QImage> file_icon_image(const details::FileIcon& icon);

class ProgramStore final : public QObject {
  Q_OBJECT

 public:
  using Entry = programs::ProgramEntry<QImage>;
  // The blocking read of one program: its details and its icon. Runs off the UI thread, so it
  // must not touch the store.
  using Reader = std::function<programs::ProgramRead(std::string_view path)>;

  // Reads with `read` on `background`; a null `background` means a few worker threads of the
  // store's own, started with the first read. Results come back through a dispatcher of the
  // store's own, on the thread that makes the store.
  explicit ProgramStore(Reader read = read_program, runtime::BackgroundRunner* background = nullptr,
                        QObject* parent = nullptr);
  ~ProgramStore() override;
  ProgramStore(const ProgramStore&) = delete;
  ProgramStore& operator=(const ProgramStore&) = delete;

  // The run's store: the first call makes it, a child of the application object, so it lives
  // until the program ends. UI thread only.
  [[nodiscard]] static ProgramStore& global();

  // The entry of the path's key (the path in lower case); null when it was never requested.
  // While its read runs the entry has neither details nor icon.
  [[nodiscard]] const Entry* lookup(std::string_view path) const;
  // Starts the read of a path whose key has no entry yet; an empty path and a key already known
  // (read or being read, whatever its letter case) start nothing. Returns at once.
  void request(std::string_view path);

  // The real read: the details, then the icon at the store's size, one after the other.
  [[nodiscard]] static programs::ProgramRead read_program(std::string_view path);

  [[nodiscard]] std::size_t size() const { return table_.size(); }

 signals:
  // A read ended and its result is stored: draw again.
  void changed();

 private:
  // On the UI thread: stores the result of the read of `path` and tells the observers.
  void finish_read(const std::string& path, programs::ProgramRead read);

  Reader read_;
  runtime::BackgroundRunner* background_;
  programs::ProgramTable<QImage> table_;
  runtime::Life life_;
  // Declared before the pool: a read that ends while the pool winds down still finds the
  // dispatcher, which drops its result.
  runtime::Dispatcher dispatcher_;
  std::unique_ptr<runtime::BackgroundRunner> own_pool_;
};

}  // namespace kesp::ui::program_store
