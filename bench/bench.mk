# The benchmarks' own library: the floor (floor.cpp, over the libraries'
# shared loops in common/), the do-nothing routines, the heap watcher and
# the long check of the likelihood's pow (powcheck.cpp),
# compiled with the package's generated Makevars and R's Makeconf, so with
# exactly the package's flags:
#   make -f Makevars -f bench.mk -f $(R_HOME)/etc/Makeconf bench

bench: icfbench.so

floor.o: floor.cpp
	$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) -c floor.cpp -o $@

powcheck.o: powcheck.cpp
	$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) -c powcheck.cpp -o $@

icfbench.so: floor.o powcheck.o $(COMMON)
	$(SHLIB_CXXLD) $(SHLIB_CXXLDFLAGS) $(LDFLAGS) -o $@ floor.o powcheck.o $(COMMON) -pthread $(PKG_LIBS) $(SHLIB_LIBADD) $(LIBR) $(LIBS)

.PHONY: bench
