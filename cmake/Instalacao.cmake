# What `cmake --install` puts in place and what `cpack -G DEB` packs: the
# programs with their manual pages, the desktop entry and its icon, and the
# core as a static library with its headers and a CMake package, so another
# program can write find_package(SalvexaNFe) and link SalvexaNFe::salvexa_core.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(_alvos_nucleo salvexa_util salvexa_nfe salvexa_writer salvexa_converter salvexa_core)
install(TARGETS ${_alvos_nucleo} EXPORT SalvexaNFeAlvos
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(area util nfe writer converter)
  install(DIRECTORY src/${area} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/salvexa FILES_MATCHING PATTERN "*.h")
endforeach()
set(_destino_cmake ${CMAKE_INSTALL_LIBDIR}/cmake/SalvexaNFe)
install(EXPORT SalvexaNFeAlvos NAMESPACE SalvexaNFe:: DESTINATION ${_destino_cmake})
configure_package_config_file(cmake/SalvexaNFeConfig.cmake.in ${CMAKE_BINARY_DIR}/SalvexaNFeConfig.cmake
                              INSTALL_DESTINATION ${_destino_cmake})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/SalvexaNFeConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/SalvexaNFeConfig.cmake ${CMAKE_BINARY_DIR}/SalvexaNFeConfigVersion.cmake
        DESTINATION ${_destino_cmake})

set(_programas salvexa-convert salvexa-dfe salvexa-danfe)
if(TARGET salvexa-nfe)
  list(APPEND _programas salvexa-nfe)
  install(FILES packaging/salvexa-nfe.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES packaging/salvexa-nfe.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
install(TARGETS ${_programas} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages made from each program's --help.
find_program(SALVEXA_HELP2MAN help2man)
if(SALVEXA_HELP2MAN)
  set(_resumo_salvexa-convert "convert a saved NF-e portal result page into NF-e XML")
  set(_resumo_salvexa-nfe "baixa o XML original das NF-e da empresa com o certificado digital, numa janela ou por chave")
  set(_resumo_salvexa-danfe "draw the DANFE (the printed form of an NF-e) of saved XML files as PDF")
  # salvexa-dfe speaks Portuguese: its help is read as UTF-8, and its name
  # line comes from a file (help2man would encode an accented --name twice).
  set(_nome_salvexa-dfe ${CMAKE_BINARY_DIR}/salvexa-dfe.h2m)
  file(WRITE ${_nome_salvexa-dfe} "[NAME]\nsalvexa-dfe \\- obtém o XML original de NF-e no serviço de distribuição "
       "nacional com o certificado da empresa\n")
  set(_opcoes_salvexa-dfe --locale=C.UTF-8 --include=${_nome_salvexa-dfe})
  set(_opcoes_salvexa-convert --name=${_resumo_salvexa-convert})
  set(_opcoes_salvexa-nfe --locale=C.UTF-8 --name=${_resumo_salvexa-nfe})
  set(_opcoes_salvexa-danfe --name=${_resumo_salvexa-danfe})
  set(_paginas)
  foreach(programa ${_programas})
    set(_pagina ${CMAKE_BINARY_DIR}/man/${programa}.1)
    add_custom_command(OUTPUT ${_pagina}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${SALVEXA_HELP2MAN} --no-info --version-string=${PROJECT_VERSION} ${_opcoes_${programa}}
              --output=${_pagina} $<TARGET_FILE:${programa}>
      DEPENDS ${programa} VERBATIM)
    list(APPEND _paginas ${_pagina})
  endforeach()
  add_custom_target(paginas_manual ALL DEPENDS ${_paginas})
  install(FILES ${_paginas} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME salvexa-nfe)
set(CPACK_PACKAGE_CONTACT "Salvexa NF-e developers <salvexa@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Gets the original XML of a company's NF-e with its digital certificate")
set(CPACK_PACKAGE_DESCRIPTION "Salvexa NF-e gets the issuer's original, signed XML of the Brazilian electronic
invoices (NF-e) addressed to a company, from the national distribution service, with the company's
ICP-Brasil certificate (an A1 file, or an A3 on a token or smart card through PKCS#11). \"Salvexa NF-e\" in the desktop's menu opens a window in Portuguese: choose the
certificate once, paste one or many access keys, and the files are saved in the documents folder's NF-e
subfolder, ready to open. salvexa-dfe does the same on the command line. For calling programs,
salvexa-nfe KEY saves one key's XML and ends with a marker on the clipboard. It can also rebuild an invoice
from the national NF-e portal's complete consultation (layout 2.00, with a captcha), and salvexa-convert
converts a saved result page without a display. salvexa-danfe draws the DANFE, the invoice's printed form, of
any saved XML as PDF (the window opens it too). The core is included as a static C++ library with its
CMake package.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies from the programs' libraries, not by hand: Qt for salvexa-nfe; libcurl, OpenSSL,
# libxml2, xmlsec1, libp11 and zlib for salvexa-dfe; cairo, pango and zint for salvexa-danfe. The DANFE's
# font is data, not a library, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# Not needed to run, but wanted: p11-kit's proxy, the default PKCS#11 module (it reaches every token's
# module configured on the machine); Qt's own dialogs in Portuguese; the desktop's opener.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "p11-kit-modules, qt6-translations-l10n, xdg-utils")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
