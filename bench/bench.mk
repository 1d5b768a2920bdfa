# The benchmarks' own library: the floor (floor.cpp, over the libraries'
# shared loops in common/), the do-nothing routines, the heap watcher and
# the long check of the likelihood's pow (libmcheck.cpp),
# compiled with the package's generated Makevars and R's Makeconf, so with
# exactly the package's flags:
#   make -f Makevars -f bench.mk -f $(R_HOME)/etc/Makeconf bench

bench: icfbench.so

floor.o: floor.cpp
	$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) -c floor.cpp -o $@

libmcheck.o: libmcheck.cpp
	$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) -c libmcheck.cpp -o $@

icfbench.so: floor.o libmcheck.o $(COMMON)
	$(SHLIB_CXXLD) $(SHLIB_CXXLDFLAGS) $(LDFLAGS) -o $@ floor.o libmcheck.o $(COMMON) -pthread $(PKG_LIBS) $(SHLIB_LIBADD) $(LIBR) $(LIBS)

.PHONY: bench
