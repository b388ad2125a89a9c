#include "ui/program_store/program_store.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <utility>
#include <vector>

#include "ui/runtime/qt_runtime.hpp"

namespace kesp::ui::program_store {

namespace {

// Reads of different programs may run side by side; one slow file holds up only its own view.
constexpr std::size_t kReadThreads = 4;

}  // namespace

std::optional<QImage> file_icon_image(const details::FileIcon& icon) {
  if (!details::usable(icon)) return std::nullopt;
  const auto bytes = details::pixel_bytes(icon.width, icon.height);
  // The rows are blue, green, red, alpha; the image takes them as red, green, blue, alpha, the
  // same bytes on every processor.
  std::vector<std::uint8_t> rgba(icon.pixels.begin(),
                                 icon.pixels.begin() + static_cast<std::ptrdiff_t>(*bytes));
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  const QImage view(rgba.data(), icon.width, icon.height, static_cast<qsizetype>(icon.width) * 4,
                    QImage::Format_RGBA8888);
  QImage image = view.copy();  // owns its pixels; a new image, so a new cache key
  if (image.isNull()) return std::nullopt;
  image.setDevicePixelRatio(1.0);
  return image;
}

ProgramStore::ProgramStore(Reader read, runtime::BackgroundRunner* background, QObject* parent)
    : QObject(parent),
      read_(std::move(read)),
      background_(background),
      life_(runtime::make_life()) {}

ProgramStore::~ProgramStore() { life_.reset(); }

ProgramStore& ProgramStore::global() {
  // Only the handle; the application object owns the store.
  static QPointer<ProgramStore> store;
  if (store.isNull()) store = new ProgramStore(read_program, nullptr, QCoreApplication::instance());
  return *store;
}

const ProgramStore::Entry* ProgramStore::lookup(std::string_view path) const {
  return table_.lookup(path);
}

void ProgramStore::request(std::string_view path) {
  if (!table_.request(path)) return;
  if (background_ == nullptr) {
    own_pool_ = std::make_unique<runtime::ThreadRunner>(kReadThreads);
    background_ = own_pool_.get();
  }
  // The job holds nothing of the store but the way back: the store may be gone when it ends.
  background_->run([read = read_, path = std::string(path), post = dispatcher_.poster(),
                    life = runtime::WeakLife(life_), this]() mutable {
    programs::ProgramRead result = read(path);
    post(runtime::while_alive(life,
                              [this, path = std::move(path), result = std::move(result)]() mutable {
                                finish_read(path, std::move(result));
                              }));
  });
}

programs::ProgramRead ProgramStore::read_program(std::string_view path) {
  return programs::read_program(path);
}

void ProgramStore::finish_read(const std::string& path, programs::ProgramRead read) {
  table_.finish(path, std::move(read), file_icon_image);
  emit changed();
}

}  // namespace kesp::ui::program_store
