#include "XmlEvents.hpp"

#include <windows.h>

#include <objbase.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <cstdio>

namespace {

// mingw has xmllite.h but no import library for xmllite.dll, so the one entry point is found at run time.
using CreateXmlReaderCall = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

CreateXmlReaderCall createXmlReader() {
    static const CreateXmlReaderCall call = []() -> CreateXmlReaderCall {
        HMODULE module = LoadLibraryExW(L"xmllite.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) return nullptr;
        return reinterpret_cast<CreateXmlReaderCall>(
            reinterpret_cast<void*>(GetProcAddress(module, "CreateXmlReader")));
    }();
    return call;
}

// Same cap as expat's amplification limit gives for the documents we read: no real one declares entities.
constexpr LONG_PTR maximumEntityExpansion = 100000;

template <typename T> struct Released {
    T* pointer = nullptr;
    ~Released() {
        if (pointer != nullptr) pointer->Release();
    }
    T* operator->() const { return pointer; }
};

std::string utf8(const WCHAR* text, UINT length) {
    if (length == 0) return {};
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
    return out;
}

// XML 1.0 characters: tab, line feed, carriage return, and everything from U+0020 up except the
// surrogates (paired ones are fine) and U+FFFE and U+FFFF.
bool onlyXmlCharacters(const WCHAR* text, UINT length) {
    for (UINT i = 0; i < length; ++i) {
        WCHAR c = text[i];
        if (c == 0x09 || c == 0x0A || c == 0x0D) continue;
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= length || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// Strict UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        if (length == 0 || length > text.size() - i) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        unsigned char next = static_cast<unsigned char>(text[i + 1 < text.size() ? i + 1 : i]);
        if ((c == 0xE0 && next < 0xA0) || (c == 0xED && next > 0x9F) || (c == 0xF0 && next < 0x90) ||
            (c == 0xF4 && next > 0x8F))
            return false;
        i += length;
    }
    return true;
}

// Whether the document is read as UTF-8: no UTF-16 byte order mark and no other encoding declared.
bool readsAsUtf8(std::string_view document) {
    if (document.starts_with("\xFF\xFE") || document.starts_with("\xFE\xFF")) return false;
    if (document.starts_with("\xEF\xBB\xBF")) document.remove_prefix(3);
    if (!document.starts_with("<?xml")) return true;
    std::string_view declaration = document.substr(0, document.find("?>"));
    size_t at = declaration.find("encoding");
    if (at == std::string_view::npos) return true;
    size_t quote = declaration.find_first_of("\"'", at);
    if (quote == std::string_view::npos) return true;
    std::string name(declaration.substr(quote + 1, 5));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "utf-8" || name == "utf8\"" || name == "utf8'";
}

std::string hex(HRESULT code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
    return text;
}

} // namespace

namespace XmlEvents {

std::string parse(std::string_view document, Delegate& delegate) {
    if (document.size() > 0x7FFFFFFFu) return "The XML document is too large.";
    // Wine's XmlLite reads bytes that are not UTF-8 without complaint; Windows' refuses them, as expat does.
    if (readsAsUtf8(document) && !isValidUtf8(document)) return "The XML document is not well-formed: it is not UTF-8.";
    // Wine's XmlLite finds no root after white space at the start; white space there is never reported.
    if (!document.starts_with("\xFF\xFE") && !document.starts_with("\xFE\xFF")) {
        size_t start = document.find_first_not_of(" \t\r\n");
        if (start != std::string_view::npos && document.substr(start).starts_with("<") &&
            !document.substr(start).starts_with("<?xml"))
            document.remove_prefix(start);
    }
    CreateXmlReaderCall create = createXmlReader();
    if (create == nullptr) return "The XML reader is not available: xmllite.dll could not be loaded.";

    Released<IXmlReader> reader;
    HRESULT result = create(__uuidof(IXmlReader), reinterpret_cast<void**>(&reader.pointer), nullptr);
    if (FAILED(result)) return "The XML reader could not be created: " + hex(result) + ".";
    Released<IStream> stream;
    stream.pointer = SHCreateMemStream(reinterpret_cast<const BYTE*>(document.data()),
                                       static_cast<UINT>(document.size()));
    if (stream.pointer == nullptr) return "The XML document could not be held in memory.";
    // XmlLite refuses any DOCTYPE unless DTD processing is on; no resolver means no external entity is
    // ever fetched.
    reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Parse);
    reader->SetProperty(XmlReaderProperty_XmlResolver, 0);
    reader->SetProperty(XmlReaderProperty_MaxEntityExpansion, maximumEntityExpansion);
    // No depth limit of its own (XmlLite's default is 256), as with expat: the delegate caps what it builds.
    reader->SetProperty(XmlReaderProperty_MaxElementDepth, 0);
    result = reader->SetInput(stream.pointer);
    if (FAILED(result)) return "The XML document could not be read: " + hex(result) + ".";

    // XmlLite reports no end for an empty element and accepts a document that ends inside its root, so
    // the open elements are tracked here.
    std::vector<std::string> open;
    std::vector<Attribute> attributes;
    bool sawRoot = false;
    XmlNodeType type = XmlNodeType_None, lastType = XmlNodeType_None;
    UINT lastLine = 0, lastColumn = 0;
    while ((result = reader->Read(&type)) == S_OK) {
        // Wine's XmlLite, at the end of input inside an element, answers every further Read with the
        // last node again; two nodes never start at the same place, so that is the end of the input.
        UINT line = 0, column = 0;
        reader->GetLineNumber(&line);
        reader->GetLinePosition(&column);
        if (type == XmlNodeType_None || (type == lastType && line == lastLine && column == lastColumn)) break;
        lastType = type;
        lastLine = line;
        lastColumn = column;
        const WCHAR* text = nullptr;
        UINT length = 0;
        switch (type) {
        case XmlNodeType_Element: {
            bool empty = reader->IsEmptyElement() != FALSE;
            if (FAILED(reader->GetQualifiedName(&text, &length))) return "The XML document could not be read.";
            std::string name = utf8(text, length);
            attributes.clear();
            for (HRESULT moved = reader->MoveToFirstAttribute(); moved == S_OK;
                 moved = reader->MoveToNextAttribute()) {
                Attribute attribute;
                if (FAILED(reader->GetQualifiedName(&text, &length))) return "The XML document could not be read.";
                attribute.name = utf8(text, length);
                if (FAILED(reader->GetValue(&text, &length))) return "The XML document could not be read.";
                if (!onlyXmlCharacters(text, length))
                    return "The XML document is not well-formed: an attribute holds a character XML does not allow.";
                attribute.value = utf8(text, length);
                for (const Attribute& earlier : attributes)
                    if (earlier.name == attribute.name)
                        return "The XML document is not well-formed: the attribute " + attribute.name + " is repeated.";
                attributes.push_back(std::move(attribute));
            }
            reader->MoveToElement();
            sawRoot = true;
            delegate.didStartElement(name, attributes);
            if (empty) {
                delegate.didEndElement(name);
            } else {
                open.push_back(std::move(name));
            }
            break;
        }
        case XmlNodeType_EndElement:
            if (open.empty()) return "The XML document is not well-formed: an end tag without a start tag.";
            delegate.didEndElement(open.back());
            open.pop_back();
            break;
        case XmlNodeType_Text:
        case XmlNodeType_CDATA:
        case XmlNodeType_Whitespace:
            // Expat reports no white space outside the root element; neither do we.
            if (open.empty()) break;
            if (FAILED(reader->GetValue(&text, &length))) return "The XML document could not be read.";
            if (!onlyXmlCharacters(text, length))
                return "The XML document is not well-formed: its text holds a character XML does not allow.";
            delegate.foundCharacters(utf8(text, length));
            break;
        default:
            break;
        }
    }
    if (FAILED(result)) {
        UINT line = 0;
        reader->GetLineNumber(&line);
        return "The XML document is not well-formed at line " + std::to_string(line) + ": XmlLite error " +
               hex(result) + ".";
    }
    if (!open.empty()) return "The XML document is not well-formed: the element " + open.back() + " is not closed.";
    if (!sawRoot) return "The XML document is not well-formed: it has no root element.";
    return {};
}

} // namespace XmlEvents
