#pragma once
#include <webkit2/webkit2.h>

namespace velmor::host {

class HostApp;

// The private schemes: the page's own files, command calls, local files for
// pictures in notes, and the diagram editor's scheme.
void handle_app_request(WebKitURISchemeRequest* request, HostApp& host);
void handle_ipc_request(WebKitURISchemeRequest* request, HostApp& host);
void handle_file_request(WebKitURISchemeRequest* request, HostApp& host);
void handle_diagram_request(WebKitURISchemeRequest* request, HostApp& host);

}  // namespace velmor::host
