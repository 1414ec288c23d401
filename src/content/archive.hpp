// Turning a downloaded, verified bundle archive into a release directory of the content cache
// and making it active. The archive is untrusted even though it is signed: it is unpacked from
// memory into a private staging folder under fixed limits, only plain files and folders of the
// bundle's layout are accepted, every file is written by us, and the staging folder becomes
// the release directory in one rename only after the unpacked bundle verifies.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "bundle/bundle.hpp"
#include "content/feed.hpp"
#include "content/settings.hpp"

namespace kovrix::content {

inline constexpr std::uint32_t kMaxArchiveEntries = 512;
inline constexpr std::uint64_t kMaxArchiveFileSize = 4194304;
inline constexpr std::uint64_t kMaxArchiveTotalSize = 67108864;

// The caller has checked the archive's size, digest and signature against the release. An
// already cached release that still verifies is only made active again; a damaged one is moved
// aside and unpacked afresh; one that another install put in place while this one unpacked is
// proven and answered, this copy dropped. On any failure before the rename into place the
// staging folder is removed and active.json is unchanged.
Result<bundle::VerifiedBundle> install_release_into_cache(const ContentUpdateSettings& settings,
                                                          const VerifiedRelease& release,
                                                          std::string_view archive_bytes,
                                                          std::string_view archive_signature);

// Downloads the release's archive, proves it against the signed manifest (length and digest
// before its signature is even fetched) and hands it to install_release_into_cache. Errors:
// the download's, content_size_mismatch, content_hash_mismatch, the signature's, and those of
// install_release_into_cache.
Result<bundle::VerifiedBundle> download_release_into_cache(const ContentUpdateSettings& settings,
                                                           const VerifiedRelease& release);

}  // namespace kovrix::content
