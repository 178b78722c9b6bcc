/* libLexor_vc80.so: translation of screen texts in XML documents.
 *
 * Dictionaries are XML files of translation keys and their texts:
 *
 *     <?xml version="1.0" encoding="UTF-8"?>
 *     <dictionary>
 *       <entry key="@TMain">Fenêtre principale</entry>
 *     </dictionary>
 *
 * A key begins with "@". LEXOR_AddDico registers the dictionaries of a
 * language, LEXOR_SetLanguage chooses the language, LEXOR_TranslateBufferXML
 * replaces every element text and attribute value of a document that is a key
 * of that language by its text.
 *
 * Texts are NUL-terminated 8-bit strings. An error buffer is an array of
 * LEXOR_ERROR_SIZE characters that the caller may pass (or NULL); on failure
 * the library writes a NUL-terminated description into it. Every function may
 * be called from several threads at once.
 */
#ifndef LEXOR_H
#define LEXOR_H

#define LEXOR_API __attribute__((visibility("default")))
#define LEXOR_ERROR_SIZE 260

#ifdef __cplusplus
extern "C" {
#endif

/* Start afresh: no dictionary, no language. Result 1. The two are alike. */
LEXOR_API int LEXOR_Init(void);
LEXOR_API int LEXOR_InitEx(void);

/* Forget every dictionary and the language. Result 1. */
LEXOR_API int LEXOR_Close(void);

/* Prepares the translation of XML buffers; `mode` must be 1. Result 1, or 0
 * with an error text for any other mode. */
LEXOR_API int LEXOR_InitialisationXML(int mode, char* error);

/* Chooses the language of the translations (codes such as "FR_FR", compared
 * without regard to ASCII letter case). A key that the language's
 * dictionaries lack is looked up in those of `fallbackLanguage` (NULL or
 * empty: none). `mode` is reserved; pass 1. Result 1, or 0 with an error text
 * when `language` is NULL or empty. */
LEXOR_API int LEXOR_SetLanguage(const char* language, const char* fallbackLanguage, int mode, char* error);

/* Registers the dictionaries of `language` named by `pathPattern`, a path
 * whose file name holds the placeholder "%LG%" where the file names carry
 * the language code ("/opt/lang/Menus_%LG%.xml"). Every file of that folder
 * whose name matches the pattern, the part at "%LG%" being the language code
 * in any letter case (Menus_fr_FR.xml, Menus_FR_FR.xml for "FR_FR"), is read,
 * in ascending name order; a later entry replaces an earlier one of the same
 * key. A pattern without "%LG%" names one file. `prefix` and `extension` (the
 * file name's parts before "%LG%" and after its dot) are accepted for the
 * callers' convenience; the pattern alone decides. Result 1 when at least one
 * file matched and every matching file was read; otherwise 0 with an error
 * text, and nothing of that call is registered. Registering a file again
 * reads it again. */
LEXOR_API int LEXOR_AddDico(const char* prefix, const char* pathPattern, const char* extension,
                            const char* language, char* error);

/* Registers the one dictionary file `path` for `language`; result as
 * LEXOR_AddDico. */
LEXOR_API int LEXOR_AddDicoEx(const char* path, const char* language, char* error);

/* Translates the XML document `xml`. On success *out points to a new
 * NUL-terminated document, to be released with LEXOR_FreeBufferXML, *length
 * (when `length` is not NULL) is its length in bytes, and the result is 1.
 * In the new document every element text and every attribute value that is
 * a key of the current language (the whole text, beginning with "@") is
 * replaced by its translation, escaped for its place and written in the
 * document's encoding (UTF-8, ISO-8859-1 or US-ASCII, as declared; a
 * character the encoding lacks becomes a character reference); every other
 * byte is left as it was. An input that is not well-formed XML gives *out
 * NULL and the result 0. */
LEXOR_API int LEXOR_TranslateBufferXML(const char* xml, char** out, int* length);

/* The same as LEXOR_TranslateBufferXML. */
LEXOR_API int LEXOR_ProjectBufferXML(const char* xml, char** out, int* length);

/* Lists the keys of `xml` that the current language cannot translate, each
 * once, in the order of their first place:
 * <?xml version="1.0" encoding="UTF-8"?><keys><key>@TOther</key></keys>.
 * Buffer, length and result as LEXOR_TranslateBufferXML. */
LEXOR_API int LEXOR_ProjectNotTranslatedBufferXML(const char* xml, char** out, int* length);

/* Releases a buffer handed out by this library; NULL is ignored. */
LEXOR_API void LEXOR_FreeBufferXML(char* buffer);

#ifdef __cplusplus
}
#endif

#endif
