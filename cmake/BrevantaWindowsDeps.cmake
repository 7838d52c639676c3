# The third-party libraries of the Windows build, from the prefix scripts/build-windows-deps makes
# (BREVANTA_WINDOWS_DEPS): static libsodium, TurboJPEG and OpenSSL, and the header-only libraries
# through PREFIX/header-only. They get the target names the Linux build's find_package and
# pkg_check_modules give them, so that src/ links the same targets on both systems.

set(deps ${BREVANTA_WINDOWS_DEPS})
foreach(need libsodium/lib/libsodium.a libjpeg-turbo/lib/libturbojpeg.a openssl/lib/libssl.a openssl/lib/libcrypto.a
             header-only/boost header-only/nlohmann header-only/fmt header-only/xxhash.h stamps/libsodium
             stamps/libjpeg-turbo stamps/openssl)
  if(NOT EXISTS ${deps}/${need})
    message(FATAL_ERROR "BREVANTA_WINDOWS_DEPS=${deps} has no ${need}: run scripts/build-windows-deps ${deps}")
  endif()
endforeach()
# Reconfigure when the libraries are rebuilt (the stamps name their versions).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${deps}/stamps/libsodium ${deps}/stamps/libjpeg-turbo ${deps}/stamps/openssl)
foreach(lib libsodium libjpeg-turbo openssl)
  file(READ ${deps}/stamps/${lib} stamp)
  string(STRIP "${stamp}" stamp)
  message(STATUS "Windows library ${lib}: ${stamp}")
endforeach()

# Header-only: Boost (Asio, Beast), nlohmann/json, fmt, xxHash.
set(BREVANTA_HEADER_ONLY ${deps}/header-only)

function(brevanta_static_library name file include)
  add_library(${name} STATIC IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${file})
  target_include_directories(${name} SYSTEM INTERFACE ${include})
endfunction()
function(brevanta_header_only name)
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${name} SYSTEM INTERFACE ${BREVANTA_HEADER_ONLY})
endfunction()

brevanta_static_library(PkgConfig::SODIUM ${deps}/libsodium/lib/libsodium.a ${deps}/libsodium/include)
target_compile_definitions(PkgConfig::SODIUM INTERFACE SODIUM_STATIC)  # no dllimport
brevanta_static_library(PkgConfig::TURBOJPEG ${deps}/libjpeg-turbo/lib/libturbojpeg.a ${deps}/libjpeg-turbo/include)
brevanta_static_library(OpenSSL::Crypto ${deps}/openssl/lib/libcrypto.a ${deps}/openssl/include)
target_link_libraries(OpenSSL::Crypto INTERFACE ws2_32 crypt32 bcrypt advapi32 user32)
brevanta_static_library(OpenSSL::SSL ${deps}/openssl/lib/libssl.a ${deps}/openssl/include)
target_link_libraries(OpenSSL::SSL INTERFACE OpenSSL::Crypto)

brevanta_header_only(PkgConfig::XXHASH)
target_compile_definitions(PkgConfig::XXHASH INTERFACE XXH_INLINE_ALL)
brevanta_header_only(nlohmann_json::nlohmann_json)
brevanta_header_only(fmt::fmt)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
brevanta_header_only(Boost::headers)
# Asio on Windows: Winsock and its extensions (AcceptEx, ConnectEx).
target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
