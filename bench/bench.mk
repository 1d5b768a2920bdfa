# The benchmarks' own library: the floor (floor.cpp, over the libraries'
# shared loops in common/), the do-nothing routines and the heap watcher,
# compiled with the package's generated Makevars and R's Makeconf, so with
# exactly the package's flags:
#   make -f Makevars -f bench.mk -f $(R_HOME)/etc/Makeconf bench

bench: icfbench.so

floor.o: floor.cpp
	$(CXX) $(ALL_CPPFLAGS) $(ALL_CXXFLAGS) -c floor.cpp -o $@

icfbench.so: floor.o $(COMMON)
	$(SHLIB_CXXLD) $(SHLIB_CXXLDFLAGS) $(LDFLAGS) -o $@ floor.o $(COMMON) -pthread $(PKG_LIBS) $(SHLIB_LIBADD) $(LIBR) $(LIBS)

.PHONY: bench
