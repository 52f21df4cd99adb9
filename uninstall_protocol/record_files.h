#pragma once
// Record files of a removal bundle: written once, durably, in canonical
// compact JSON; read back only when they did not change while read; and
// bound to a record by proving the file holds exactly its canonical bytes.

#include "uninstall_protocol/canonical_json.h"
#include "uninstall_protocol/identity.h"

namespace quillmere::uninstall_protocol {

inline constexpr std::size_t kLargestRecordFile = 8388608;

// Writes the canonical form of `record` as a new private file (never over
// an existing name) and gives its identity.
Result<ObjectIdentity> write_new_json(fs::path const& path, common::Json const& record);
// Reads a private record file that did not change while read and parses it
// (duplicate members refused). The record's own reader applies its rules.
Result<common::Json> read_json(fs::path const& path);
// The file's identity, only when its bytes are exactly the canonical form
// of `record`.
Result<ObjectIdentity> serialized_identity(fs::path const& path, common::Json const& record);

// The same, for the file's raw bytes (read under the same checks).
Result<std::string> read_record_bytes(fs::path const& path);

}
