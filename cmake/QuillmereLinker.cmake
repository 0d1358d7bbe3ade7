# Links with LLVM's lld when GCC can use it (Debian's lld, installed by scripts/install-deps.sh):
# most of what is linked here are the test programs, which lld links three to four times faster
# than GNU ld (a sanitizer test program: 4.9 s → 1.2 s). Not for the Windows cross-build: its GCC
# was configured with a fixed linker and would quietly keep GNU ld. -DQUILLMERE_LLD=OFF keeps the
# compiler's default linker.
option(QUILLMERE_LLD "Link with lld when the compiler can" ON)
if(QUILLMERE_LLD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" QUILLMERE_HAVE_LLD)
  if(QUILLMERE_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()
