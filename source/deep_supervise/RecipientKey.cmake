# The built-in recipient key: the PEM file named by KORV_RECIPIENT_KEY_PEM, compiled in as text;
# without one the built-in key is empty and encrypting with it answers -3.
set(_key_dir ${PROJECT_BINARY_DIR}/generated/deep_supervise)
set(_key_text "")
if(KORV_RECIPIENT_KEY_PEM)
    file(READ ${KORV_RECIPIENT_KEY_PEM} _key_text)
    if(NOT _key_text MATCHES "-----BEGIN PUBLIC KEY-----")
        message(FATAL_ERROR "KORV_RECIPIENT_KEY_PEM is not a PEM public key: ${KORV_RECIPIENT_KEY_PEM}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KORV_RECIPIENT_KEY_PEM})
endif()
file(CONFIGURE OUTPUT ${_key_dir}/RecipientKey.inc
     CONTENT "// Generated from KORV_RECIPIENT_KEY_PEM at configure time.\n#pragma once\nconstexpr char kBuiltinRecipientKeyPem[] = R\"korvkey(${_key_text})korvkey\";\n"
     @ONLY)
target_include_directories(deep_supervise PRIVATE ${PROJECT_BINARY_DIR}/generated)
