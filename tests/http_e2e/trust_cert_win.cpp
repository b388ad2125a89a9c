// Adds a certificate to (or removes it from) the local machine's Root store, so the download
// tests under wine can trust the test server's self-signed certificate.
//
//   kesp_trust_cert add|remove CERT.der

#include <windows.h>
// after windows.h
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kesp_trust_cert add|remove CERT.der\n");
    return 2;
  }
  // Anything other than "add" takes the removal branch.
  const std::string action = argv[1];
  std::ifstream in(argv[2], std::ios::binary);
  const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
  // A file that cannot be opened also reads as empty, so this one check covers both cases.
  if (der.empty()) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  // Changing the machine-wide store normally needs administrator rights.
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0,
                                   CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "cannot open the Root store (error %lu)\n", GetLastError());
    return 1;
  }
  BOOL ok = FALSE;
  if (action == "add") {
    // Replacing an existing copy lets a repeated add succeed.
    ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  } else {
    // The store is searched by certificate, so the file's bytes are first decoded into a context
    // to compare with.
    PCCERT_CONTEXT wanted = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                         static_cast<DWORD>(der.size()));
    PCCERT_CONTEXT found = wanted == nullptr
                               ? nullptr
                               : CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                            CERT_FIND_EXISTING, wanted, nullptr);
    // A certificate that is not in the store counts as removed. The delete call frees found even
    // when it fails, so only wanted is freed afterwards.
    ok = found == nullptr ? TRUE : CertDeleteCertificateFromStore(found);
    if (wanted != nullptr) CertFreeCertificateContext(wanted);
  }
  // Read before the store is closed, because that call may overwrite the last error.
  const DWORD error = ok ? 0 : GetLastError();
  CertCloseStore(store, 0);
  if (!ok) {
    std::fprintf(stderr, "cannot %s the certificate (error %lu)\n", action.c_str(), error);
    return 1;
  }
  return 0;
}
