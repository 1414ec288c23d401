// Bundles for the bundle tests: the sample plugin built into a temporary folder, changed on
// purpose where a test needs damage.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bundle/bundle.hpp"
#include "bundle_builder.hpp"
#include "support/paths.hpp"

namespace kovrix::test {

inline tools::BundleBuilder sample_builder() {
  auto builder = tools::BundleBuilder::from_plugin_folder(source_dir() / "plugin");
  if (!builder) throw std::runtime_error(builder.error().message);
  return std::move(*builder);
}

// A JSON document of the bundle as a value, changed and written back.
inline void edit_document(tools::BuiltBundle& built, const std::string& path,
                          const std::function<void(Json&)>& edit) {
  auto document = parse_json(built.files.at(path));
  if (!document) throw std::runtime_error(document.error().message);
  edit(*document);
  built.files[path] = to_pretty_json(*document);
}

// The same object with its members in reverse order, recursively.
inline Json reversed_members(const Json& value) {
  if (!value.is_object()) return value;
  Json out = Json::object();
  const auto items = value.items();
  std::vector<std::pair<std::string, Json>> members;
  for (const auto& [key, member] : items) members.emplace_back(key, reversed_members(member));
  for (auto it = members.rbegin(); it != members.rend(); ++it) out[it->first] = it->second;
  return out;
}

// The bundle folder as the loader opens it.
inline fs::Root open_root(const std::filesystem::path& folder) {
  auto root = fs::Root::open(folder, bundle::kUnsafeBundleRoot());
  if (!root) throw std::runtime_error(root.error().message);
  return std::move(*root);
}

// Lays out a damage on disk; false for one made of a link where none can be made (wine).
inline bool lay_out_damage(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::filesystem::filesystem_error&) {
    if (links_unavailable()) return false;
    throw;
  }
}

class BundleTest : public ::testing::Test {
 protected:
  tools::BundlePaths write(const tools::BuiltBundle& built) {
    auto paths = built.write(dir_.path() / ("bundle-" + std::to_string(++count_)));
    if (!paths) throw std::runtime_error(paths.error().message);
    return *paths;
  }
  static Result<bundle::VerifiedBundle> load(const tools::BundlePaths& paths) {
    return bundle::load_verified_bundle(paths.folder, paths.manifest);
  }
  const std::filesystem::path& scratch() const { return dir_.path(); }

 private:
  TempDir dir_;
  int count_ = 0;
};

}  // namespace kovrix::test
