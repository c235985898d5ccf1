// Our "kesra://app/" scheme: the page's files from the asset source, each page with its security
// policy (the configured one with the page's script hashes) and never cached.
#include "shell/internal.hpp"

namespace kesra::shell::internal {
namespace {

// Suffixes are compared as written, case included, and anything not in the table becomes a plain
// byte stream. The result matters beyond the header: on_scheme_request adds the page policy only
// to "text/html".
std::string_view mime_of(std::string_view key) {
    struct Kind {
        std::string_view ext;
        std::string_view mime;
    };
    static constexpr Kind kKinds[] = {
        {".html", "text/html"},       {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},         {".png", "image/png"},       {".svg", "image/svg+xml"},
        {".json", "application/json"}, {".woff2", "font/woff2"},   {".ico", "image/x-icon"},
        {".webp", "image/webp"},      {".jpg", "image/jpeg"},      {".txt", "text/plain"},
    };
    for (const auto& k : kKinds) {
        if (key.ends_with(k.ext))
            return k.mime;
    }
    return "application/octet-stream";
}

// The configured policy with the page's script hashes; frames are never ours to load.
std::string page_policy(std::string_view page_key) {
    const auto& s = shell();
    std::string policy = s.options.csp;
    std::string hashes;
    if (s.options.assets) {
        for (const auto& h : s.options.assets->csp_hashes(page_key))
            hashes += " " + h;
    }
    const auto at = policy.find("script-src");
    if (at != std::string::npos) {
        // The hashes, each with a leading space, go at the end of the script-src directive, before
        // its semicolon: "script-src 'self'; img-src *" with hash H becomes "script-src 'self' H;
        // img-src *". Without a semicolon the directive is the last one, and the hashes go at the
        // end of the string.
        const auto end = policy.find(';', at);
        policy.insert(end == std::string::npos ? policy.size() : end, hashes);
    } else {
        policy += "; script-src 'self'" + hashes;
    }
    if (policy.find("frame-src") == std::string::npos)
        policy += "; frame-src 'none'";
    return policy;
}

// Takes over the caller's reference to body and drops it at the end. A null policy sends no
// Content-Security-Policy header. The headers are not unreferenced here because the response takes
// them over.
void finish(WebKitURISchemeRequest* request, int status, std::string_view reason, GBytes* body,
            std::string_view mime, const std::string* policy) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), std::string(reason).c_str());
    webkit_uri_scheme_response_set_content_type(response, std::string(mime).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (policy)
        soup_message_headers_append(headers, "Content-Security-Policy", policy->c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// A URI outside kOrigin leaves key empty and so ends in the 404, as does a key for which the asset
// source gives nothing; the bare origin serves /index.html.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string key;
    if (uri.starts_with(kOrigin)) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        key = path ? path : "/";
        if (key.empty() || key == "/")
            key = "/index.html";
    }
    const auto& assets = shell().options.assets;
    std::optional<std::vector<std::uint8_t>> bytes;
    if (!key.empty() && assets)
        bytes = assets->get(key);
    if (!bytes) {
        finish(request, 404, "Not Found", g_bytes_new_static("", 0), "text/plain", nullptr);
        return;
    }
    const std::string_view mime = mime_of(key);
    // Kept in a local so that the pointer handed to finish stays valid through the call.
    const std::optional<std::string> policy =
        mime == "text/html" ? std::optional<std::string>(page_policy(key)) : std::nullopt;
    // g_bytes_new copies the data, since WebKit may read the stream after bytes is gone.
    finish(request, 200, "OK", g_bytes_new(bytes->data(), bytes->size()), mime, policy ? &*policy : nullptr);
}

} // namespace

void page_scheme_register(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "kesra", on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Registered as secure, the scheme does not count as mixed content beside https; CORS-enabled
    // lets pages send it cross-origin requests under the CORS rules.
    webkit_security_manager_register_uri_scheme_as_secure(security, "kesra");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kesra");
}

} // namespace kesra::shell::internal
