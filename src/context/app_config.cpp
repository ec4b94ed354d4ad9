#include "context/app_config.h"

namespace kadenza::context {

std::string DevServerAddress::to_string() const
{
    return scheme + "://" + host + ":" + std::to_string(port) + path;
}

}
