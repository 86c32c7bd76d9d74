x := ~y < z >= w != v | u ^ t & s << r >> q @ p -> o ... . ; $ ? a!b
