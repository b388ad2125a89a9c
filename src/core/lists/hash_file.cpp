/*
 * Runs one hash job: turns its path into a native one, passes that with the earlier record to
 * crypto::hash_file and copies the digest into the result.
 */
#include "core/lists/hash_file.hpp"

#include "core/crypto/file_hash.hpp"

namespace kesp::core::lists {

HashResult hash_file(const HashJob& job) {
  HashResult out{.path = job.path, .size = {}, .modified = {}, .sha256 = {}, .error = {}};
  auto native = detail::native_program_path(job.path);
  if (!native) {
    // The job ends here with only path and error set; size, time and hash stay empty.
    out.error = std::move(native.error());
    return out;
  }
  std::optional<crypto::FileDigest> previous;
  if (job.previous) {
    previous = crypto::FileDigest{.size = job.previous->size,
                                  .modified = job.previous->modified,
                                  .sha256 = job.previous->sha256,
                                  .error = job.previous->error};
  }
  auto digest = crypto::hash_file(*native, previous);
  out.size = digest.size;
  out.modified = digest.modified;
  out.sha256 = std::move(digest.sha256);
  out.error = std::move(digest.error);
  return out;
}

}  // namespace kesp::core::lists
