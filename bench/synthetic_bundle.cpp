/*
 * Builds a large bundle in memory and writes it below a given folder. Small fixed files go into
 * the builder first, then a list of generated paths is filled with pseudo-random bytes, and the
 * builder's write result goes back to the caller, failure included. One generator with a fixed
 * seed supplies sizes and contents in turn, so adding or reordering a path changes the files after
 * it.
 */
#include "synthetic_bundle.hpp"

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bundle/bundle.hpp"
#include "config.hpp"

namespace kovrix::bench {
namespace {

constexpr int kSkills = 13;
constexpr int kResourcesPerSkill = 13;  // besides SKILL.md and agents/openai.yaml
constexpr int kClaudeFiles = 195;
constexpr std::size_t kTotalBytes = 24u << 20;

}  // namespace

Result<tools::BundlePaths> write_synthetic_bundle(const std::filesystem::path& parent) {
  std::mt19937_64 random(20261214);
  tools::BundleBuilder builder({"2.3.0",
                                {config::kSkillsRepository, std::string(40, 'a')},
                                {config::kSkillsRepository, std::string(40, 'b')}});
  builder.put(
      std::string(bundle::kMarketplacePath),
      R"({"name":"kovrix","plugins":[{"source":{"source":"local","path":"./plugins/kovrix"}}]})");
  builder.put(std::string(bundle::kPluginJsonPath),
              R"({"name":"kovrix","skills":"./skills/","mcpServers":"./.mcp.json"})");
  builder.put(
      std::string(bundle::kMcpJsonPath),
      R"({"mcpServers":{"kovrix":{"type":"http","url":")" + bundle::mcp_endpoint_url() + R"("}}})");
  for (const char* asset : {"icon.svg", "logo.svg", "logo-dark.svg"})
    builder.put(std::string("plugins/kovrix/assets/") + asset, "<svg/>");

  std::vector<std::string> paths;
  for (int s = 0; s < kSkills; ++s) {
    const std::string skill = "plugins/kovrix/skills/skill-" + std::to_string(s) + "/";
    paths.push_back(skill + "SKILL.md");
    paths.push_back(skill + "agents/openai.yaml");
    for (int r = 0; r < kResourcesPerSkill; ++r)
      paths.push_back(skill + "references/doc-" + std::to_string(r) + ".md");
  }
  for (int c = 0; c < kClaudeFiles; ++c)
    paths.push_back("claude-project/docs/file-" + std::to_string(c) + ".md");

  // The mean covers the generated paths alone: 13 * 15 + 195 = 390 files, so 25165824 / 390 =
  // 64527 bytes, and sizes run from 32263 to 96790. The total is therefore near 24 MiB, not
  // exactly that.
  const std::size_t mean = kTotalBytes / paths.size();
  std::uniform_int_distribution<std::size_t> size(mean / 2, mean + mean / 2);
  // Drawn as int because the standard does not allow a char type for this distribution; the cast
  // below narrows each value to a byte.
  std::uniform_int_distribution<int> byte(0, 255);
  for (const auto& path : paths) {
    std::string bytes(size(random), '\0');
    for (auto& b : bytes) b = static_cast<char>(byte(random));
    builder.put(path, std::move(bytes));
  }
  return builder.build().write(parent);
}

}  // namespace kovrix::bench
