// The state behind PdfEncryption, shared by the encryption step and the writer.
#pragma once

#include <qpdf/QPDFObjGen.hh>

#include <cstdint>

#include "kesra/pdf_encrypt.hpp"
#include "pdf/security_handler.hpp"

namespace kesra {

struct PdfEncryption::State {
    SecretBytes file_key;
    pdf::R6Values values;
    std::int64_t p = 0;
    QPDFObjGen dict_ref; // the Encrypt dictionary's object
};

} // namespace kesra
