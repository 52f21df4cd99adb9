#pragma once
// The stand-in's received files on this computer: the regular files in
// "transfers/incoming" and "released" of the orvik's data folder. Each is
// handed out under an opaque reference ("lr-" and 24 hex digits of a hash
// of the orvik, the folder and the name).
//
// POST /api/v1/local-resource/transfer {"transfer_id"}: the transfer of
// transfers.json with that id (any contact, either direction) is
// {"status":"available","resource_ref","file_name","file_size"} while a
// file of its name lies in one of the two folders, else
// {"status":"unavailable","reason","message"}.
// POST /api/v1/local-resource/resolve {"resource_ref"}: an "lr-"
// reference of a file still there, or the reference of a group file card
// whose file landed in "transfers/incoming", is {"status":"resolved",
// "path","file_name"}; anything else is unavailable with a reason.
// Both answer {"data": ...}; a body that is not a JSON object answers 400.

#include <filesystem>
#include <string>

namespace quillmere::standin {

// The reference the stand-in hands out for a file of one of the folders.
std::string local_resource_ref(std::string const& orvik, std::string const& folder, std::string const& name);

// Answers the two routes; false for any other request.
bool local_resource_route(int fd, std::filesystem::path const& data_dir, std::string const& orvik,
                          std::string const& method, std::string const& path, std::string const& body);

}
