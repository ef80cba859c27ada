/*
 * Builds one OpenSSL certificate store on first use in a process and hands the same pointer to
 * each caller. load_store picks the sources, and its helpers report trouble as text, which is kept
 * in a LoadedStore in place of a store. trust_store turns that text into an exception, so a caller
 * gets either a store or the reason there is none. A caller that passes the store to an owner must
 * take its own reference first.
 */
#include "transport/trust_store.hpp"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "transport/process_once.hpp"
#include "transport/trust_roots.hpp"

namespace drelvo::transport {
namespace {

// Holds either a store or a fault: a null store means that fault says why.
struct LoadedStore {
  X509_STORE* store = nullptr;
  std::string fault;
};

// A variable set to the empty string counts as unset.
const char* variable(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::string cannot_use(const char* name, const std::string& path, const std::string& why) {
  return std::string(name) + ": \"" + path + "\" " + why +
         "; fix the variable, or unset it to trust the built-in roots";
}

void add_embedded(X509_STORE* store) {
  const std::string_view pem = mozilla_roots_pem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);
    // The store holds its own reference to an added certificate, so the one from the PEM reader is
    // released here.
    X509_free(cert);
  }
  BIO_free(bio);
}

// Empty when the file's certificates were added, else why not.
std::string add_file(X509_STORE* store, const char* path) {
  FILE* f = std::fopen(path, "r");
  if (!f) return std::string("cannot be read (") + std::strerror(errno) + ")";
  int added = 0;
  while (X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  // The loop ends alike at the end of the file and on a read error. On Linux a folder opens with
  // fopen but fails on reading, and ferror tells that apart from a file without certificates.
  const bool unreadable = std::ferror(f) != 0;
  std::fclose(f);
  if (unreadable) return "cannot be read";
  if (added == 0) return "holds no PEM certificate";
  return {};
}

// SSL_CERT_DIR, as OpenSSL takes it: folders separated by ':', holding
// certificates under their subject-hash names, looked up as needed. Empty
// when every folder was added, else the fault.
std::string add_folders(X509_STORE* store, const std::string& list) {
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (!lookup) return cannot_use("SSL_CERT_DIR", list, "cannot be used");
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string folder = list.substr(start, end - start);
    start = end + 1;
    // Empty entries are skipped, so "/a::/b" adds two folders.
    if (folder.empty()) continue;
    // X509_LOOKUP_add_dir only records the name, so a missing folder would go unnoticed until a
    // lookup fails; opening it here reports it at once.
    DIR* d = opendir(folder.c_str());
    if (!d) {
      return cannot_use("SSL_CERT_DIR", folder, std::string("cannot be opened as a folder (") + std::strerror(errno) + ")");
    }
    closedir(d);
    if (X509_LOOKUP_add_dir(lookup, folder.c_str(), X509_FILETYPE_PEM) != 1) {
      return cannot_use("SSL_CERT_DIR", folder, "cannot be used");
    }
  }
  return {};
}

LoadedStore* load_store() {
  auto* loaded = new LoadedStore();
  X509_STORE* store = X509_STORE_new();
  if (!store) {
    loaded->fault = "the trusted certificates cannot be set up: out of memory";
    return loaded;
  }
  const char* file = variable("SSL_CERT_FILE");
  const char* folders = variable("SSL_CERT_DIR");
  std::string fault;
  // The built-in roots are used only when neither variable is set. When both are, their
  // certificates add up, and a fault in the file stops the load before the folders.
  if (!file && !folders) {
    add_embedded(store);
  } else {
    if (file) {
      if (std::string why = add_file(store, file); !why.empty()) fault = cannot_use("SSL_CERT_FILE", file, why);
    }
    if (fault.empty() && folders) fault = add_folders(store, folders);
  }
  // Reading PEM up to its end leaves an error in OpenSSL's per-thread queue, where a later TLS
  // call on this thread could take it for its own.
  ERR_clear_error();
  if (!fault.empty()) {
    X509_STORE_free(store);
    loaded->fault = std::move(fault);
    return loaded;
  }
  loaded->store = store;
  return loaded;
}

ProcessOnce<LoadedStore> g_loaded_store;

}  // namespace

X509_STORE* trust_store() {
  // Never freed: TLS contexts on runtime threads may outlive static
  // destruction. A forked child reads the variables afresh.
  const LoadedStore& loaded = g_loaded_store.get(load_store);
  if (!loaded.store) throw std::runtime_error(loaded.fault);
  return loaded.store;
}

}  // namespace drelvo::transport
