// Inspection of a loaded document: only the entries listed below are followed, each walk is
// bounded, and whatever is missing, mistyped or unresolvable simply does not count.
#include "pdf/document.hpp" // first: it orders the qpdf headers

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "kesra/pdf_document.hpp"
#include "pdf/capped_sink.hpp"

namespace kesra {
namespace {

constexpr std::size_t kFieldBudget = 100000;
constexpr int kMaxFieldDepth = 31;
constexpr std::size_t kMetadataWindow = 1 << 20;

// The first bytes of the stream decoded through its filters; its stored bytes when decoding fails.
std::string stream_window(QPDFObjectHandle stream) {
    pdf::CappedSink decoded(kMetadataWindow);
    bool ok = false;
    try {
        bool attempted = false;
        ok = stream.pipeStreamData(&decoded, &attempted, 0, qpdf_dl_specialized, true, false);
    } catch (const std::exception&) {
    }
    if (ok || decoded.full)
        return std::move(decoded.bytes);
    pdf::CappedSink stored(kMetadataWindow);
    try {
        bool attempted = false;
        (void)stream.pipeStreamData(&stored, &attempted, 0, qpdf_dl_none, true, false);
    } catch (const std::exception&) {
    }
    return std::move(stored.bytes);
}

// The leaves of the page tree, whatever they are; a node met again is passed over.
std::uint64_t count_pages(QPDFObjectHandle root) {
    std::vector<QPDFObjectHandle> stack{root.getKey("/Pages")};
    std::set<QPDFObjGen> seen;
    std::uint64_t pages = 0;
    while (!stack.empty()) {
        QPDFObjectHandle node = stack.back();
        stack.pop_back();
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            continue;
        if (!node.isDictionary())
            continue;
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (kids.isArray()) {
            const int n = kids.getArrayNItems();
            for (int i = n - 1; i >= 0; --i)
                stack.push_back(kids.getArrayItem(i));
        } else if (!node.getKey("/Type").isNameAndEquals("/Pages")) {
            ++pages;
        }
    }
    return pages;
}

// The leaves of a page tree that other readers read alike; none when the tree cannot be read:
// the catalog's /Pages is no dictionary, a node's /Kids is no array, a kid is no dictionary (a
// reference that leads nowhere), an intermediate node has no /Kids, a node comes twice, or the
// root's /Count is not the number of leaves (other readers take the count from there). Written as
// it is, such a tree opens nowhere.
std::optional<std::uint64_t> page_tree_pages(QPDFObjectHandle catalog) {
    QPDFObjectHandle root = catalog.getKey("/Pages");
    if (!root.isDictionary())
        return std::nullopt;
    QPDFObjectHandle count = root.getKey("/Count");
    if (!count.isInteger() || count.getIntValue() < 0)
        return std::nullopt;
    std::vector<QPDFObjectHandle> stack{root};
    std::set<QPDFObjGen> seen;
    std::uint64_t pages = 0;
    while (!stack.empty()) {
        QPDFObjectHandle node = stack.back();
        stack.pop_back();
        if (!node.isDictionary())
            return std::nullopt;
        if (node.isIndirect() && !seen.insert(node.getObjGen()).second)
            return std::nullopt;
        if (!node.hasKey("/Kids")) {
            if (node.getKey("/Type").isNameAndEquals("/Pages"))
                return std::nullopt;
            ++pages;
            continue;
        }
        QPDFObjectHandle kids = node.getKey("/Kids");
        if (!kids.isArray())
            return std::nullopt;
        const int n = kids.getArrayNItems();
        for (int i = n - 1; i >= 0; --i)
            stack.push_back(kids.getArrayItem(i));
    }
    if (static_cast<std::uint64_t>(count.getIntValue()) != pages)
        return std::nullopt;
    return pages;
}

// Whether the field tree holds a signature field with a value.
bool fields_hold_signature(QPDFObjectHandle fields) {
    struct Item {
        QPDFObjectHandle object;
        bool sig;
        int depth;
    };
    std::vector<Item> stack;
    const int n = fields.getArrayNItems();
    for (int i = 0; i < n; ++i)
        stack.push_back({fields.getArrayItem(i), false, 0});
    std::set<QPDFObjGen> seen;
    for (std::size_t taken = 0; !stack.empty(); ++taken) {
        if (taken >= kFieldBudget)
            return false;
        Item item = stack.back();
        stack.pop_back();
        if (item.object.isIndirect() && !seen.insert(item.object.getObjGen()).second)
            continue;
        if (!item.object.isDictionary())
            continue;
        QPDFObjectHandle ft = item.object.getKey("/FT");
        const bool sig = ft.isName() ? ft.getName() == "/Sig" : item.sig;
        if (sig && !item.object.getKey("/V").isNull())
            return true;
        if (item.depth > kMaxFieldDepth)
            continue;
        QPDFObjectHandle kids = item.object.getKey("/Kids");
        if (kids.isArray()) {
            const int k = kids.getArrayNItems();
            for (int i = 0; i < k; ++i)
                stack.push_back({kids.getArrayItem(i), sig, item.depth + 1});
        }
    }
    return false;
}

// The version on the header line, for a file the reader did not open.
std::string header_version(const std::vector<char>& bytes) {
    const std::string_view head(bytes.data(), std::min<std::size_t>(bytes.size(), 1024));
    const auto at = head.find("%PDF-");
    if (at == std::string_view::npos)
        return {};
    std::string version;
    for (std::size_t i = at + 5; i < head.size() && version.size() < 16; ++i) {
        const char c = head[i];
        if (!(c >= '0' && c <= '9') && c != '.')
            break;
        version.push_back(c);
    }
    return version;
}

void inspect_catalog(QPDFObjectHandle catalog, PdfInfo& info) {
    bool sig_flags = false;
    bool have_fields = false;
    QPDFObjectHandle fields;
    QPDFObjectHandle form = catalog.getKey("/AcroForm");
    if (form.isDictionary()) {
        QPDFObjectHandle flags = form.getKey("/SigFlags");
        sig_flags = flags.isInteger() && (flags.getIntValue() & 3) != 0;
        info.xfa = form.hasKey("/XFA");
        fields = form.getKey("/Fields");
        have_fields = fields.isArray();
        info.has_forms = (have_fields && fields.getArrayNItems() > 0) || info.xfa;
    }

    if (sig_flags)
        info.signed_ = true;
    else if (have_fields && fields_hold_signature(fields))
        info.signed_ = true;
    else {
        QPDFObjectHandle perms = catalog.getKey("/Perms");
        info.signed_ = perms.isDictionary() && perms.hasKey("/DocMDP");
    }

    QPDFObjectHandle metadata = catalog.getKey("/Metadata");
    if (metadata.isStream())
        info.pdfa = stream_window(metadata).find("pdfaid:part") != std::string::npos;
}

} // namespace

PdfInfo pdf_inspect_document(LoadedPdf& loaded, std::uint64_t size) {
    pdf::Document& doc = loaded.document();
    PdfInfo info;
    info.size = size;
    if (!doc.opened()) {
        // Encrypted, and the reader could not open it: the trailer is all there is.
        info.version = header_version(doc.bytes);
        if (doc.locked) {
            info.encrypted = doc.locked->encrypt_dict;
            info.handler = doc.locked->filter;
        }
        return info;
    }
    QPDF& q = *doc.qpdf;
    try {
        info.version = q.getPDFVersion();
        QPDFObjectHandle encrypt = q.getTrailer().getKey("/Encrypt");
        if (encrypt.isDictionary()) {
            info.encrypted = true;
            QPDFObjectHandle filter = encrypt.getKey("/Filter");
            if (filter.isName())
                info.handler = filter.getName().substr(1);
            return info;
        }
        if (doc.encryption) {
            info.encrypted = true;
            info.open_without_password = true;
            info.handler = "Standard";
        }
        QPDFObjectHandle catalog = q.getTrailer().getKey("/Root");
        if (!catalog.isDictionary())
            return info;
        info.pages = count_pages(catalog);
        inspect_catalog(catalog, info);
    } catch (const std::exception&) {
        // What could not be read does not count.
    }
    return info;
}

std::optional<std::uint64_t> pdf_page_count(LoadedPdf& loaded) {
    pdf::Document& doc = loaded.document();
    if (!doc.opened())
        return std::nullopt;
    try {
        QPDFObjectHandle catalog = doc.qpdf->getTrailer().getKey("/Root");
        if (!catalog.isDictionary())
            return std::nullopt;
        return page_tree_pages(catalog);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace kesra
