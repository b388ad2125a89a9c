#include "service/run_config.hpp"

#include "ipc/pipe_name.hpp"

namespace kesp::service {

std::string_view backend_name(BackendKind kind) {
  return kind == BackendKind::Windows ? "windows" : "memory";
}

std::string_view backend_help(BackendKind kind) {
  return kind == BackendKind::Windows
             ? "Windows Defender Firewall (COM API)"
             : "In-memory firewall with three seeded foreign rules (development, tests)";
}

core::Status RunConfig::validate() const {
  using core::api::ErrorCode;
  if (dev_trust_admin && backend == BackendKind::Windows)
    return core::err(ErrorCode::InvalidArgument,
                     "--dev-trust-admin is only allowed with --backend memory");
  if (backend == BackendKind::Windows && !data_dir)
    return core::err(ErrorCode::InvalidArgument, "the windows backend needs a data directory");
  // The name becomes a file name here and part of a pipe path on Windows: beyond the slashes,
  // only the portable characters pass.
  if (!ipc::validate_pipe_name(pipe))
    return core::err(ErrorCode::InvalidArgument, ipc::invalid_pipe_name_text(pipe));
  return {};
}

}  // namespace kesp::service
