/*
 * command_key("fs", "read_file") concatenates into "plugin:fs|read_file".
 */
#include "context/grants.h"

namespace kadenza::context {

std::string command_key(std::string_view service, std::string_view command) {
    std::string key = "plugin:";
    key += service;
    key += '|';
    key += command;
    return key;
}

}  // namespace kadenza::context
