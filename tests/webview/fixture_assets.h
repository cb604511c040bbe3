// The asset table built from tests/webview/assets by the same generator as the page.
#pragma once
#include "platform/webview/embedded_assets.h"

namespace kiru::webview_test {
const platform::webview::EmbeddedAssetSet& fixture_assets();
}
