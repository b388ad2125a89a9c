/*
 * Encrypts access keys with AES-256-GCM under a random key kept in a file of the data directory.
 * protect() makes that file when it is missing, draws a nonce and packs nonce, ciphertext and tag
 * into one buffer; unprotect() takes the same layout apart and returns text only after the tag has
 * verified. Both read the key file again on each call, into a holder that wipes it, so the object
 * keeps no key between calls. File name, sizes, layout and associated data must stay as they are,
 * or values already stored no longer open.
 */
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "core/crypto/random.hpp"
#include "core/os/error.hpp"
#include "core/store/key_protection.hpp"

namespace kesp::core::store {
namespace {

// AES-256-GCM under a machine key that only the service's user can read. The stored text is
// the mark, the scheme, and base64 of nonce || ciphertext || tag.
constexpr std::string_view kScheme = "gcm1:";
constexpr std::string_view kKeyFile = "secret.key";
// Authenticated along with the text but not stored; decryption has to supply the same bytes or the
// tag does not match.
constexpr std::string_view kAad = "kesp list access key";
constexpr std::size_t kKeySize = 32;
// 12 bytes is the default nonce length of GCM in OpenSSL, which is why no call sets it.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;

using Key = std::array<std::uint8_t, kKeySize>;

// Wipes the key when it goes out of scope.
struct KeyHolder {
  Key key{};
  ~KeyHolder() { OPENSSL_cleanse(key.data(), key.size()); }
};

// The reason ends up in an error text, so it may name a cause or a file but no key material.
api::KespError failure(std::string reason) {
  return api::KespError(api::ErrorCode::Internal,
                        "cannot protect the access key: " + std::move(reason));
}

std::string errno_text(int code) { return os::os_error_text(code); }

// Reads the key file, refusing one that someone other than this user could read or replace.
Result<bool> read_key(const std::filesystem::path& file, Key& key) {
  // O_NONBLOCK keeps a FIFO in the file's place from holding the open; the type check below then
  // refuses it.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // False means missing, and only that lets load_key make a new key. A file that exists but
    // cannot be read is an error, so it is not taken for a missing one.
    if (errno == ENOENT) return false;
    return err(failure("the key file cannot be read: " + errno_text(errno)));
  }
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0;
  std::size_t got = 0;
  // The mask 077 covers the rights of group and others: 0644 leaves 044 and is refused, 0600
  // leaves 0. With a wrong size nothing is read, `got` stays 0 and the file is reported as
  // damaged.
  if (ok && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
      st.st_size == static_cast<off_t>(kKeySize)) {
    while (got < kKeySize) {
      const ssize_t n = ::read(fd, key.data() + got, kKeySize - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  // `ok` is tested first because `st` holds nothing useful when fstat failed.
  if (!ok || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return err(failure("the key file " + file.string() +
                       " must be a file of the service's user that no one else can read"));
  if (got != kKeySize) return err(failure("the key file " + file.string() + " is damaged"));
  return true;
}

// Creates the key file whole or not at all: written under a private name, then linked into
// place, so a crash never leaves a short key and two processes agree on one key.
Status create_key(const std::filesystem::path& file) {
  KeyHolder fresh;
  if (auto r = crypto::fill_random(fresh.key); !r) return err(failure(r.error()));
  // The process id keeps two processes from writing the same temporary file. It lies in the same
  // directory because a hard link cannot cross file systems. A leftover of that name is removed
  // first, since O_EXCL would fail on it.
  const std::filesystem::path tmp =
      file.parent_path() / (std::string(kKeyFile) + ".tmp." + std::to_string(::getpid()));
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err(failure("the key file cannot be created: " + errno_text(errno)));
  // The umask can take bits away from the mode given to open; this sets exactly 0600.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t put = 0;
  while (ok && put < kKeySize) {
    const ssize_t n = ::write(fd, fresh.key.data() + put, kKeySize - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    put += static_cast<std::size_t>(n);
  }
  // Synced before the link, so the final name does not appear ahead of the bytes it stands for.
  ok = ok && ::fsync(fd) == 0;
  const int saved = errno;
  ok = (::close(fd) == 0) && ok;
  // link does not replace an existing file, as rename would. EEXIST means another process has put
  // its key there first; that key stays and this one is dropped.
  if (ok && ::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST) ok = false;
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  if (!ok)
    return err(
        failure("the key file cannot be written: " + errno_text(saved ? saved : link_errno)));
  return {};
}

// Gives true with `key` filled, or false when there is no key file and `create` is not set. After
// creating, the key is read back from the file instead of taken from create_key, because the one
// in place may be another process's.
Result<bool> load_key(const std::filesystem::path& dir, Key& key, bool create) {
  const std::filesystem::path file = dir / kKeyFile;
  auto found = read_key(file, key);
  if (!found || *found || !create) return found;
  if (auto st = create_key(file); !st) return err(st.error());
  return read_key(file, key);
}

// The context may be null when memory runs out; users test it before the first call, and freeing
// null does nothing.
struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

const auto* aad_bytes() { return reinterpret_cast<const unsigned char*>(kAad.data()); }

}  // namespace

Result<std::string> KeyProtector::protect(std::string_view plain) const {
  KeyHolder k;
  auto found = load_key(data_dir_, k.key, true);
  if (!found) return err(found.error());
  // GCM loses its protection when a nonce repeats under one key, so each call draws a new one.
  std::array<std::uint8_t, kNonceSize> nonce{};
  if (auto r = crypto::fill_random(nonce); !r) return err(failure(r.error()));

  // Nonce, ciphertext and tag in one buffer; GCM ciphertext is as long as the plain text. A key of
  // 23 characters takes 12 + 23 + 16 = 51 bytes, 68 in base64.
  std::vector<std::uint8_t> out(kNonceSize + plain.size() + kTagSize);
  std::memcpy(out.data(), nonce.data(), kNonceSize);
  CipherCtx c;
  int len = 0;
  int total = 0;
  // The order is fixed, and the chain stops at the first failure. The update with a null output
  // feeds the associated data and must precede the text. `total` keeps the length before the final
  // call overwrites `len`, and the tag exists only after that call.
  const bool ok =
      c.ctx != nullptr &&
      EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, k.key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(c.ctx, nullptr, &len, aad_bytes(), static_cast<int>(kAad.size())) == 1 &&
      EVP_EncryptUpdate(c.ctx, out.data() + kNonceSize, &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      (total = len, true) &&
      EVP_EncryptFinal_ex(c.ctx, out.data() + kNonceSize + total, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          out.data() + kNonceSize + plain.size()) == 1;
  if (!ok) return err(failure("the cipher failed"));
  return std::string(kProtectedKeyMark) + std::string(kScheme) + detail::base64_encode(out);
}

std::optional<std::string> KeyProtector::unprotect(std::string_view stored) const {
  if (!is_protected(stored)) return std::string(stored);
  std::string_view rest = stored.substr(kProtectedKeyMark.size());
  // A value made under another scheme, such as the one used on Windows, cannot be opened here.
  if (!rest.starts_with(kScheme)) return std::nullopt;
  auto blob = detail::base64_decode(rest.substr(kScheme.size()));
  // At least 28 bytes are needed, which also keeps the subtraction for `n` below from wrapping
  // around.
  if (!blob || blob->size() < kNonceSize + kTagSize) return std::nullopt;
  KeyHolder k;
  // No key is created here: a new one could not open a value made under the old.
  auto found = load_key(data_dir_, k.key, false);
  if (!found || !*found) return std::nullopt;

  const std::size_t n = blob->size() - kNonceSize - kTagSize;
  std::string plain(n, '\0');
  CipherCtx c;
  int len = 0;
  int total = 0;
  // The update already writes plain text, but nothing vouches for it yet: the final call compares
  // the tag, which therefore has to be set before it.
  const bool ok =
      c.ctx != nullptr &&
      EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, k.key.data(), blob->data()) == 1 &&
      EVP_DecryptUpdate(c.ctx, nullptr, &len, aad_bytes(), static_cast<int>(kAad.size())) == 1 &&
      EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len,
                        blob->data() + kNonceSize, static_cast<int>(n)) == 1 &&
      (total = len, true) &&
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          blob->data() + kNonceSize + n) == 1 &&
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + total, &len) == 1;
  // Text that failed the check is wiped, not returned.
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace kesp::core::store
