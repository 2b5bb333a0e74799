/* The shared library is the static core linked whole; this unit only gives
 * the linker a source of its own. */
typedef int zorvik_shared_library_unit;
