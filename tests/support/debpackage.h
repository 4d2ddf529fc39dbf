// Debian packages of peers that are never installed (they would take programs of the machine,
// or conflict with LPRng): fetched with `apt-get download` into the build folder's peer cache,
// the one scripts/peers.sh uses, and unpacked there with `dpkg -x`.
#pragma once
#include <string>
#include <vector>

namespace harness {

// The folder `folder` of the peer cache with the package `package` unpacked into it, fetched
// when one of `programs` (paths inside the package) is not there yet. Returns it, or "" with
// `why` set when it cannot be had (no root, no apt-get, no package source).
std::string UnpackedPackage(const std::string& package, const std::string& folder,
                            const std::vector<std::string>& programs, std::string& why);

}  // namespace harness
