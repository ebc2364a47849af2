#include "WebPages.h"

namespace {

WebPagesSettings& stored()
{
    static WebPagesSettings settings;
    return settings;
}

}  // namespace

const WebPagesSettings& WebPagesSettings::current()
{
    return stored();
}

void WebPagesSettings::setCurrent(const WebPagesSettings& settings)
{
    stored() = settings;
}
