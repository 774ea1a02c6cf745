// Every message template and documentation text of the module, in one place.
#pragma once

namespace sealwright::python::texts {

// Module and class documentation.
inline constexpr const char MODULE_DOC[] =
    "Python bindings for C++ sealwright 3.0: AES-256-GCM and XChaCha20-Poly1305.\n"
    "\n"
    "Encrypt UTF-8 bytes with Sealwright and an explicit Backend. Version 3.0\n"
    "retains 2.x token compatibility; use expires_at=None for no expiry.";

inline constexpr const char BACKEND_DOC[] =
    "Which standard AEAD construction to use. There is no \"auto\" option \u2014\n"
    "a token minted under one backend can't be read by the other, so pick\n"
    "one explicitly and keep it consistent across every process that needs\n"
    "to read the same tokens.";

// The leading "name(signature)\n--\n\n" block is the form CPython turns into __text_signature__
// for inspect.signature, and it is stripped from the visible __doc__.
inline constexpr const char SEALWRIGHT_DOC[] =
    "Sealwright(backend, key=None, key_env=None)\n"
    "--\n"
    "\n"
    "Encrypts UTF-8 bytes using the selected AEAD backend.\n"
    "\n"
    "Pass exactly one of key (a random 128-bit integer) or key_env\n"
    "(the name of an environment variable containing a decimal key).\n"
    "Reuse the same key and backend across processes that share tokens.\n"
    "Invalid key configuration raises ValueError; a direct key above\n"
    "2**128 - 1 raises OverflowError. A negative direct key raises ValueError\n"
    "or OverflowError depending on the Python interpreter.\n"
    "\n"
    "Version 3.0 reads 2.x tokens, but rejects expires_at=0 on encryption.";

// Documentation for the internal-fault type that the interpreter state keeps.
inline constexpr const char INTERNAL_FAULT_DOC[] =
    "An internal invariant of sealwrights was broken. This is a bug in the module,\n"
    "never a consequence of argument values; it derives from BaseException so that\n"
    "ordinary error handling does not swallow it.";

// Argument binding; the first placeholder is always the callable's full name.
inline constexpr const char TAKES_POSITIONAL[] = "%s takes %zd positional arguments but %zd %s given";
// Like the other binding messages, it is a PyErr_Format template: %zd takes a Py_ssize_t and %s a
// C string.
inline constexpr const char TAKES_FROM_TO_POSITIONAL[] =
    "%s takes from %zd to %zd positional arguments but %zd %s given";
// %U takes a str object, here the keyword name as passed by the caller.
inline constexpr const char UNEXPECTED_KEYWORD[] = "%s got an unexpected keyword argument '%U'";
inline constexpr const char MULTIPLE_VALUES[] = "%s got multiple values for argument '%s'";
// Ends with a colon and a space, so the offending names are appended after the formatted text.
inline constexpr const char POSITIONAL_AS_KEYWORD[] =
    "%s got some positional-only arguments passed as keyword arguments: ";
// Also ends with ": ", so the missing parameter names follow the formatted text.
inline constexpr const char MISSING_REQUIRED[] = "%s missing %zd required %s %s: ";

// Argument conversion.
inline constexpr const char NOT_INSTANCE[] = "'%U' object is not an instance of '%s'";
// A separate template for None, so the message needs no type name lookup.
inline constexpr const char NONE_NOT_INSTANCE[] = "'None' is not an instance of '%s'";
// Stands in for the type name when reading it fails.
inline constexpr const char UNKNOWN_TYPE_NAME[] = "<failed to extract type name>";
// The note that sealwright_new attaches with the failing parameter's name, such as "backend".
inline constexpr const char WHILE_PROCESSING[] = "while processing '%s'";
// Raised by from_export in key_conversion.cpp for a negative key.
inline constexpr const char NEGATIVE_TO_UNSIGNED[] = "can't convert negative int to unsigned";
// Raised through overflow() in key_conversion.cpp once a key reaches 2**128.
inline constexpr const char INT_OVER_128_BITS[] = "Python int larger than 128 bits";

// Borrowing, class creation and internal faults.
inline constexpr const char ALREADY_MUTABLY_BORROWED[] = "Already mutably borrowed";
// Formatted by create_type with "Sealwright" when PyType_FromSpec fails.
inline constexpr const char INIT_CLASS_FAILED[] = "An error occurred while initializing class %s";
inline constexpr const char INIT_ATTRIBUTE_FAILED[] = "An error occurred while initializing `%s.%s`";
inline constexpr const char INIT_DICT_FAILED[] = "An error occurred while initializing `%s.__dict__`";
inline constexpr const char UNKNOWN_FAULT[] = "an unknown internal fault occurred";
// The text for calls made after the interpreter has released its state.
inline constexpr const char INTERPRETER_ENDING[] =
    "sealwrights cannot be used while its interpreter shuts down";

}  // namespace sealwright::python::texts

namespace sealwright::python::texts {

// "$self" in the signature marks the bound instance, so inspect.signature leaves it out.
inline constexpr const char ENCRYPT_DOC[] =
    "encrypt($self, data, expires_at=None, purpose=None)\n"
    "--\n"
    "\n"
    "Encrypts up to 16,384 UTF-8 bytes and returns a str token.\n"
    "\n"
    "expires_at must be None (no expiry) or a positive Unix timestamp\n"
    "in seconds; zero raises ValueError. An explicit purpose must contain\n"
    "1 to 255 UTF-8 bytes; None uses \"session\".\n"
    "\n"
    "Token library errors, including unavailable operating system\n"
    "randomness, are reported as ValueError. An expiry outside the\n"
    "unsigned 64-bit integer range raises OverflowError.";

// The same signature convention as encrypt, with token as the only parameter after self.
inline constexpr const char DECRYPT_DOC[] =
    "decrypt($self, token)\n"
    "--\n"
    "\n"
    "Decrypts a str token for the default purpose (\"session\") to bytes.\n"
    "\n"
    "Raises ValueError for malformed, oversized, tampered, expired,\n"
    "wrong-key, wrong-backend, or wrong-purpose tokens. Authenticity is\n"
    "verified before purpose and expiry. Use decrypt_for for another purpose.";

// Unlike decrypt, purpose is required here, as the signature line shows.
inline constexpr const char DECRYPT_FOR_DOC[] =
    "decrypt_for($self, token, purpose)\n"
    "--\n"
    "\n"
    "Decrypts a str token to bytes, requiring an exact purpose match.\n"
    "\n"
    "purpose is a required str and can also be \"session\". Token errors\n"
    "raise ValueError, as with decrypt; authenticity is checked before\n"
    "purpose and expiry.";

// UTF-8 validation of encrypt's data.
inline constexpr const char INVALID_UTF8_SEQUENCE[] = "invalid utf-8 sequence of %d bytes from index %zd";
// The index placeholder is a Py_ssize_t (%zd), the byte offset where the sequence starts.
inline constexpr const char INCOMPLETE_UTF8_SEQUENCE[] = "incomplete utf-8 byte sequence from index %zd";

}  // namespace sealwright::python::texts
