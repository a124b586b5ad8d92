% An illegal argument inside a module is reported and the call returns: the session lives on.
r = xerbla_probe();
assert(isequal(r, [1, 8, 0]), 'kernel report not recorded as expected: %s', mat2str(r));
% A second call works the same way: nothing was left behind.
r = xerbla_probe();
assert(isequal(r, [1, 8, 0]));
printf('xerbla probe: ok\n');
