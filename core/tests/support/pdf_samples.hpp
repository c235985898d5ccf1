// Small PDFs the tests write themselves (with correct cross-reference offsets), and the peer tools
// that check them: qpdf and poppler's pdfinfo.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kesra/crypto.hpp"
#include "kesra/secret.hpp"

namespace kesra::test {

// A password as the PDF calls take it.
inline SecretBytes secret(std::string_view s) {
    return SecretBytes(crypto::as_bytes(s));
}

struct PdfObject {
    int num = 0;
    int gen = 0;
    std::string body; // what lies between "obj" and "endobj"
};

// A PDF from object bodies, with a classic cross-reference table in subsections.
inline std::string build_pdf(const std::vector<PdfObject>& objects, const std::string& trailer_extra = "",
                             const std::string& version = "1.7") {
    std::string out = "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::pair<std::size_t, int>> offsets;
    int max = 0;
    for (const auto& o : objects) {
        offsets[o.num] = {out.size(), o.gen};
        max = std::max(max, o.num);
        out += std::to_string(o.num) + " " + std::to_string(o.gen) + " obj\n" + o.body + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 1\n0000000000 65535 f \n";
    for (auto it = offsets.begin(); it != offsets.end();) {
        auto run_end = it;
        int count = 0;
        for (int n = it->first; run_end != offsets.end() && run_end->first == n; ++run_end, ++n)
            ++count;
        out += std::to_string(it->first) + " " + std::to_string(count) + "\n";
        for (; it != run_end; ++it) {
            char line[32];
            std::snprintf(line, sizeof line, "%010zu %05d n \n", it->second.first, it->second.second);
            out += line;
        }
    }
    out += "trailer\n<< /Size " + std::to_string(max + 1) + " /Root 1 0 R " + trailer_extra + " >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return out;
}

inline std::string stream_object(const std::string& dict_extra, const std::string& data) {
    return "<< /Length " + std::to_string(data.size()) + " " + dict_extra + " >>\nstream\n" + data + "\nendstream";
}

// A one-page document: 1 catalog (with `catalog_extra`), 2 pages, 3 page, 4 contents, then `more`.
inline std::string sample_pdf(const std::string& catalog_extra = "", std::vector<PdfObject> more = {},
                              const std::string& trailer_extra = "") {
    std::vector<PdfObject> objects{
        {1, 0, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>"},
        {2, 0, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
        {3, 0, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>"},
        {4, 0, stream_object("", "BT /F1 12 Tf 72 720 Td (Hello) Tj ET")},
    };
    for (auto& o : more)
        objects.push_back(std::move(o));
    return build_pdf(objects, trailer_extra);
}

struct CommandResult {
    int status = -1;
    std::string output; // standard output and standard error
};

inline CommandResult run_command(const std::string& cmd) {
    CommandResult r;
    FILE* pipe = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        r.output.append(buf, n);
    const int st = ::pclose(pipe);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string quoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

} // namespace kesra::test
