% Argument checks of the gateway module and the edge cases of its inputs, through the host.
1;

function names = name_matrix(list, rows)
  % One name per column, padded with blanks (or cut) to the given number of rows.
  names = repmat(' ', rows, numel(list));
  for k = 1:numel(list)
    n = list{k}(1:min(end, rows));
    names(1:numel(n), k) = n;
  end
end

function a = valid_inputs()
  shocks = [29 31 34 37 39 68 70 73 76 78];
  endog = arrayfun(@(i) sprintf('x%d', i), 1:96, 'UniformOutput', false);
  a.endog = endog;
  a.errlist = endog(shocks);
  a.observed = endog([7 22 46 61 84 90]);
  t = 1:40;
  a.data = 0.1 * [sin(t); cos(0.7 * t); sin(0.3 * t + 1); cos(1.3 * t); sin(2.1 * t); cos(0.4 * t + 2)];
  a.pval = [0.6 0.5 0.8 0.7 0.45 0.35 0.9 0.8 1.6 2.2 1.2 1.3 0.7 0.45 0.55 0.85]';
end

function args = call_args(a, nbdirs)
  seeds = eye(16)(1:nbdirs, :);
  args = {a.pval, seeds, seeds, a.data, name_matrix(a.endog, 20), name_matrix(a.observed, 20), ...
          name_matrix(a.errlist, 20), 96, 1, 1, 0};
end

function [out, printed] = call_gateway(args, nout)
  out = cell(1, max(nout, 1));
  if nout == 0
    printed = evalc('gateway(args{:});');
  else
    printed = evalc('[out{1:nout}] = gateway(args{:});');
  end
end

function expect_error(args, nout, text, what)
  try
    call_gateway(args, nout);
  catch err
    msg = err.message;
    if numel(msg) < numel(text) || ~strcmp(msg(end - numel(text) + 1:end), text)
      error('%s: message "%s", expected "%s"', what, msg, text);
    end
    return
  end
  error('%s: no error, expected "%s"', what, text);
end

function main()
  cr = char(13);
  a = valid_inputs();
  good = call_args(a, 2);

  % ---- Argument counts: the input count is tested first, whatever nlhs is ----
  counts = {
    good(1:10),        1, ['Not enough input arguments' cr]
    good(1:10),        4, ['Not enough input arguments' cr]
    [good {0}],        0, ['Too many input arguments' cr]
    [good {0}],        4, ['Too many input arguments' cr]
    good,              0, ['Not enough output arguments' cr]
    good,              4, ['Too many output arguments' cr]
  };
  for i = 1:rows(counts)
    expect_error(counts{i, 1}, counts{i, 2}, counts{i, 3}, sprintf('count case %d', i));
  end

  % ---- Types, values and sizes: each violated limit has its own message ----
  m = @(s) ['In MEXFUNCTION: ' s cr];
  with = @(k, v) [good(1:k - 1) {v} good(k + 1:end)];
  long_name = repmat('x', 2001, 1);
  checks = {
    with(1, complex(a.pval, 1)),           m('input 1 (pval) must be a real double array')
    with(2, sparse(good{2})),              m('input 2 (pvald0) must be a real double array')
    with(3, single(good{3})),              m('input 3 (pvald) must be a real double array')
    with(4, int32(a.data)),                m('input 4 (data) must be a real double array')
    with(5, double(good{5})),              m('input 5 (endogenous names) must be a character array')
    with(6, {a.observed}),                 m('input 6 (observed names) must be a character array')
    with(7, 1),                            m('input 7 (shock names) must be a character array')
    with(8, '96'),                         m('input 8 (neq) must be a real double array')
    with(9, []),                           m('input 9 (nlag) is empty')
    with(11, []),                          m('input 11 (npresample) is empty')
    with(8, NaN),                          m('input 8 (neq) must be a finite number within the integer range')
    with(11, -Inf),                        m('input 11 (npresample) must be a finite number within the integer range')
    with(10, 3e9),                         m('input 10 (nlead) must be a finite number within the integer range')
    with(8, 95),                           m('neq must be 96, the size of the built-in model')
    with(8, 97),                           m('neq must be 96, the size of the built-in model')
    with(1, a.pval(1:15)),                 m('input 1 (pval) must hold at least 16 values')
    with(2, good{2}(:, 1:15)),             m('input 2 (pvald0) must have at least 16 columns')
    with(3, good{3}(:, 1:15)),             m('input 3 (pvald) must have at least 16 columns')
    with(3, eye(16)(1:3, :)),              m('inputs 2 and 3 (pvald0, pvald) must have the same number of rows')
    with(4, zeros(0, 40)),                 m('there must be at least one observed variable (a row of the data)')
    with(5, long_name),                    m('increase size for character buffer endogtmp in gateway')
    with(5, long_name(1:2000)),            m('input 5 (endogenous names) must have neq columns, one name per column')
    with(5, good{5}(:, 1:95)),             m('input 5 (endogenous names) must have neq columns, one name per column')
    with(6, good{6}(:, 1:5)),              m('input 6 (observed names) must have one column per row of the data')
    with(6, repmat('x', 667, 6)),          m('increase size for character buffer observedtmp in gateway')
    with(7, long_name),                    m('increase size for character buffer errlisttmp in gateway')
    with(5, name_matrix([a.endog(1:95) {'x1'}], 20)),             m('the endogenous names must be distinct')
    with(6, name_matrix(a.observed([1 2 3 4 5 1]), 20)),          m('the observed names must be distinct')
    with(7, name_matrix(a.errlist([1:9 1]), 20)),                 m('the shock names must be distinct')
    with(7, name_matrix([a.errlist(1:9) {'X29'}], 20)),           m('every shock name must be an endogenous name')
    with(7, name_matrix(a.endog, 20)),     m('there must be at least one state (an endogenous name that is no shock)')
    with(6, name_matrix([a.observed(1:5) {' x7'}], 20)),          m('every observed name must be an endogenous name')
    with(6, name_matrix([a.observed(1:5) a.errlist(1)], 20)),     m('an observed name must not be a shock name')
  };
  for i = 1:rows(checks)
    expect_error(checks{i, 1}, 1, checks{i, 2}, sprintf('check case %d', i));
  end
  printf('gateway argument checks: %d cases\n', rows(counts) + rows(checks));
end

try
  main();
catch err
  fprintf(2, '%s\n', err.message);
  rethrow(err);
end
