/*
 * Builds the two install targets and turns their JSON state manifests into checked structs and
 * back. A read passes through a status check, a size cap and the JSON parser to a field-by-field
 * reader; the installed state is also migrated before that reader when its schema is old, and
 * validated after it. read_managed_files compares the second manifest with a state the caller
 * already has, so read_installed_state comes first. A failed step returns its error at once.
 */
#include "install/install_target.hpp"

#include <set>

#include "base/encoding.hpp"
#include "base/json.hpp"
#include "base/semver.hpp"
#include "config.hpp"
#include "fs/gate.hpp"
#include "fs/relative_path.hpp"
#include "fs/safe_paths.hpp"

namespace kovrix::install {
namespace {

// Raising this needs a matching step in migrate(), which stamps an older state with this number
// and fills in just the keys it names.
constexpr std::uint32_t kStateSchema = 2;
constexpr std::uint32_t kManagedSchema = 1;

InstallTarget make_target(std::filesystem::path root, std::string_view entry, PathRule rule,
                          TargetKind kind) {
  InstallTarget target;
  // Shown to the user: in the system's own separators throughout.
  target.entry_file = (root / entry).make_preferred();
  // Moved only after entry_file has been built from it.
  target.root = std::move(root);
  target.path_rule = rule;
  target.kind = kind;
  return target;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// An older installer wrote no schema_version, or a smaller one: the state is brought to the
// current shape in memory only.
void migrate(Json& object) {
  object["schema_version"] = kStateSchema;
  // Only absent keys are filled. One that is present with an unusable value stays as it is, for
  // to_installed_state and the validation to judge. "unknown" is there because a blank
  // installed_at is refused.
  if (!object.contains("installed_at")) object["installed_at"] = "unknown";
  if (!object.contains("bundle_origin")) object["bundle_origin"] = "embedded";
  // Null source fields together with the "embedded" origin satisfy the embedded_without_source
  // case of validate_installed_state.
  for (const char* key : {"source_repository", "source_commit", "content_key_id"})
    if (!object.contains(key)) object[key] = nullptr;
}

Result<InstalledState> to_installed_state(const Json& value) {
  auto object = JsonObject::from(value);
  if (!object) return std::unexpected(object.error());
  InstalledState state;
  auto schema = object->u32("schema_version");
  if (!schema) return std::unexpected(schema.error());
  state.schema_version = *schema;
  // Pairs each key with the member it fills. The first entry spells out std::pair so that the
  // list's type can be deduced; the others follow it.
  for (auto [key, field] : {std::pair{"installer_version", &state.installer_version},
                            {"plugin_version", &state.plugin_version},
                            {"plugin_bundle_sha256", &state.plugin_bundle_sha256},
                            {"installed_at", &state.installed_at}}) {
    auto text = object->text(key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto origin_text = object->text("bundle_origin");
  if (!origin_text) return std::unexpected(origin_text.error());
  auto origin = bundle::parse_bundle_origin(*origin_text);
  // Refused here as invalid_json, so the provenance check deals only with origins the enum knows.
  if (!origin) return std::unexpected(invalid_json("unknown bundle_origin '" + *origin_text + "'"));
  state.bundle_origin = *origin;
  for (auto [key, field] : {std::pair{"source_repository", &state.source_repository},
                            {"source_commit", &state.source_commit},
                            {"content_key_id", &state.content_key_id}}) {
    auto text = object->optional_text(key);
    if (!text) return std::unexpected(text.error());
    *field = std::move(*text);
  }
  auto files = object->array("managed_files");
  if (!files) return std::unexpected(files.error());
  auto list = bundle::parse_bundle_files(**files);
  if (!list) return std::unexpected(list.error());
  state.managed_files = std::move(*list);
  // Comes after the last key is read; a key added to the format has to be read above this call.
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  return state;
}

Result<ManagedFilesState> to_managed_files(const Json& value) {
  auto object = JsonObject::from(value);
  if (!object) return std::unexpected(object.error());
  ManagedFilesState managed;
  auto schema = object->u32("schema_version");
  if (!schema) return std::unexpected(schema.error());
  // Stored without a check: read_managed_files compares it with kManagedSchema, so another number
  // ends as managed_state_mismatch.
  managed.schema_version = *schema;
  auto files = object->array("files");
  if (!files) return std::unexpected(files.error());
  auto list = bundle::parse_bundle_files(**files);
  if (!list) return std::unexpected(list.error());
  managed.files = std::move(*list);
  if (auto done = object->finish(); !done) return std::unexpected(done.error());
  return managed;
}

// Whether the folder of the service file `rel` is there: false when it is missing, `unsafe` when
// it, or a folder on its way, is a link or a file.
Result<bool> service_folder_status(const fs::Root& root, std::string_view rel,
                                   const InstallerError& unsafe) {
  const auto folder = fs::parent(rel);
  // A file directly in the root needs no folder but the root, which is already open.
  if (folder.empty()) return true;
  auto status = root.status(folder);
  // Only this gate error becomes the caller's own `unsafe`; others pass through unchanged, so it
  // has to be tested first.
  if (!status && fs::kUnsafeParent.is(status.error())) return std::unexpected(unsafe);
  if (!status) return std::unexpected(status.error());
  if (!*status) return false;
  if (!(*status)->is_real_directory()) return std::unexpected(unsafe);
  return true;
}

// An absent value is written as null, not left out, so the key is in the file either way.
Json optional_json(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

InstallTarget codex_target(const std::filesystem::path& app_data_folder) {
  return make_target(app_data_folder / "marketplace", ".agents/plugins/marketplace.json",
                     &bundle::is_bundle_path_allowed, TargetKind::codex);
}

InstallTarget claude_target(const std::filesystem::path& home_folder) {
  return make_target(home_folder / "Kovrix", "CLAUDE.md", &bundle::is_claude_project_path_valid,
                     TargetKind::claude);
}

// The limit prints as 8388608 bytes, and a file of exactly that size is still accepted. An
// oversized installed-state.json is answered with kStateCorrupt instead.
InstallerError service_file_too_large(std::string_view name) {
  return invalid_json(std::string(name) + " is larger than " +
                      std::to_string(kMaxServiceFileBytes) + " bytes");
}

// nullopt comes only from a missing folder or a missing file. A damaged, replaced or newer state
// is an error, so that a caller cannot mistake it for a target never installed.
Result<std::optional<InstalledState>> read_installed_state(const fs::Root& root,
                                                           std::string_view rel, PathRule rule) {
  const auto unsafe = kUnsafeInstalledState();
  auto folder = service_folder_status(root, rel, unsafe);
  if (!folder) return std::unexpected(folder.error());
  if (!*folder) return std::optional<InstalledState>();
  auto status = root.status(rel);
  if (!status) return std::unexpected(status.error());
  if (!*status) return std::optional<InstalledState>();
  if ((*status)->is_link_or_directory()) return std::unexpected(unsafe);
  if ((*status)->size > kMaxServiceFileBytes) return std::unexpected(kStateCorrupt());
  // The limit is passed again because the file may have grown since its status was taken.
  auto bytes = root.read(rel, kMaxServiceFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  auto value = parse_json(*bytes);
  if (!value) return std::unexpected(value.error());
  // Must precede migrate(): indexing an array, a string or a number by key would throw.
  if (!value->is_object()) return std::unexpected(kStateCorrupt());

  const auto schema = value->find("schema_version");
  const bool unsigned_int = schema != value->end() && schema->is_number_unsigned();
  // Compared at full 64-bit width: 4294967298 (2^32 + 2) is refused as a later schema and cannot
  // be cut down to 2.
  if (unsigned_int && schema->get<std::uint64_t>() > kStateSchema)
    return kUnsupportedStateSchema.fail(std::to_string(schema->get<std::uint64_t>()));
  // A number above 2 that is no unsigned 64-bit integer (3.5, 1e30, 2^64) names a later
  // schema as surely as 3 does; migrating it would drop whatever that schema added.
  if (schema != value->end() && schema->is_number_float() &&
      schema->get<double>() > static_cast<double>(kStateSchema))
    return kUnsupportedStateSchema.fail(schema->dump());
  // An absent number, 1, -1 and 2.0 are migrated; an unsigned 2 goes on untouched. `schema` is not
  // used afterwards, as migrate() may insert keys and invalidate it.
  if (!unsigned_int || schema->get<std::uint64_t>() != kStateSchema) migrate(*value);

  auto state = to_installed_state(*value);
  if (!state) return std::unexpected(state.error());
  // Runs after migration, so an old state has to meet the same rules as a current one.
  if (auto valid = validate_installed_state(*state, rule); !valid)
    return std::unexpected(valid.error());
  return std::optional<InstalledState>(std::move(*state));
}

Result<void> validate_installed_state(const InstalledState& state, PathRule rule) {
  if (state.schema_version != kStateSchema || !parse_semver(state.installer_version) ||
      !parse_semver(state.plugin_version) || !is_lower_hex(state.plugin_bundle_sha256, 64) ||
      is_blank(state.installed_at))
    return std::unexpected(kStateBadFields());

  // Origin and source must fit one of two cases. Here both source fields are absent, which only an
  // embedded bundle may have.
  const bool embedded_without_source = !state.source_repository && !state.source_commit &&
                                       state.bundle_origin == bundle::BundleOrigin::embedded;
  // Here both source fields are present, and a remote bundle must also name its key. A remote
  // origin without a source, or a commit without a repository, fits neither case and is refused.
  const bool recorded_source = state.source_repository && state.source_commit &&
                               *state.source_repository == config::kSkillsRepository &&
                               is_lower_hex(*state.source_commit, 40) &&
                               (state.bundle_origin != bundle::BundleOrigin::remote ||
                                (state.content_key_id && !state.content_key_id->empty()));
  if (!embedded_without_source && !recorded_source) return std::unexpected(kStateBadProvenance());

  // Only the syntax of each path matters here; the root is never touched.
  const std::filesystem::path nowhere("/");
  // Ordered: the file list is outside input, and the standard string hash has no seed.
  std::set<std::string_view> seen;
  // An empty list passes. The views in `seen` point into `state`, which outlives them.
  for (const auto& file : state.managed_files) {
    if (auto joined = fs::resolve_relative_path(nowhere, file.path); !joined)
      return std::unexpected(joined.error());
    // insert() reports false for a path already seen, so a path listed twice is refused even when
    // size and hash agree.
    if (!rule(file.path) || !seen.insert(file.path).second || file.size == 0 ||
        !is_lower_hex(file.sha256, 64))
      return std::unexpected(kStateBadFiles());
  }
  return {};
}

Result<void> read_managed_files(const fs::Root& root, std::string_view rel,
                                const InstalledState& state) {
  const auto unsafe = kUnsafeManagedState();
  if (auto folder = service_folder_status(root, rel, unsafe); !folder)
    return std::unexpected(folder.error());
  // A missing service folder fails as the file in it does: not found.
  auto status = root.require(rel);
  // Whatever the reason, a failure here becomes missing_managed_state with the system's text
  // appended.
  if (!status) return kManagedUncheckable.fail(system_text(status.error()));
  if (status->is_link_or_directory()) return std::unexpected(unsafe);
  if (status->size > kMaxServiceFileBytes)
    return std::unexpected(service_file_too_large("managed-files.json"));
  auto bytes = root.read(rel, kMaxServiceFileBytes);
  if (!bytes) return kManagedUnreadable.fail(system_text(bytes.error()));
  auto value = parse_json(*bytes);
  if (!value) return std::unexpected(value.error());
  auto managed = to_managed_files(*value);
  if (!managed) return std::unexpected(managed.error());
  // The lists are compared element by element, so the same files in another order are a mismatch.
  // The paths get no check of their own here: they must equal those of `state`, which
  // read_installed_state has validated.
  if (managed->schema_version != kManagedSchema || managed->files != state.managed_files)
    return std::unexpected(kManagedMismatch());
  return {};
}

// The keys must stay the ones to_installed_state reads, or a state written here could not be read
// back.
std::string serialize_state_manifest(const InstalledState& state) {
  Json out = Json::object();
  out["schema_version"] = state.schema_version;
  out["installer_version"] = state.installer_version;
  out["plugin_version"] = state.plugin_version;
  out["plugin_bundle_sha256"] = state.plugin_bundle_sha256;
  out["installed_at"] = state.installed_at;
  // parse_bundle_origin has to accept this text on the next read.
  out["bundle_origin"] = std::string(to_text(state.bundle_origin));
  out["source_repository"] = optional_json(state.source_repository);
  out["source_commit"] = optional_json(state.source_commit);
  out["content_key_id"] = optional_json(state.content_key_id);
  out["managed_files"] = bundle::bundle_files_json(state.managed_files);
  return to_pretty_json(out);
}

std::string serialize_state_manifest(const ManagedFilesState& state) {
  Json out = Json::object();
  // Written as the struct holds it; its default of 1 is what read_managed_files demands.
  out["schema_version"] = state.schema_version;
  out["files"] = bundle::bundle_files_json(state.files);
  return to_pretty_json(out);
}

}  // namespace kovrix::install
