/* Placeholder: the key type of this row is not built yet, so its row has only its name.
 * The type's own files define ryx_enc_key_row_msrln and this file goes away. */
#include "ryx_enc_key.h"

extern "C" void ryx_enc_key_row_msrln(ryx_enc_key_callbacks *) {}
