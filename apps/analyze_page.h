// The analyser's page: HTML, style and script in one file, with the
// stream's data (JSON) placed inside.
#ifndef VURO_APPS_ANALYZE_PAGE_H
#define VURO_APPS_ANALYZE_PAGE_H

#include <string>

namespace vuro {

// data: a JSON object whose strings have '<', '>' and '&' escaped.
std::string analyze_page_html(const std::string& data);

}  // namespace vuro

#endif
