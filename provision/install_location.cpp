#include "provision/install_location.h"

namespace quillmere::provision::install_location {

std::string status() { return "unsupported"; }

}
