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
  % The bundled example, with the names as lists.
  here = fileparts(which('test_gateway_args'));
  addpath(fullfile(here, '..', '..', 'examples'));
  ex = load_gateway_example();
  a.endog = ex.endog_names;
  a.errlist = ex.shock_names;
  a.observed = ex.observed_names;
  a.data = ex.data;
  a.pval = ex.pval;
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

function expect_same(args, reference, what)
  [got, printed] = call_gateway(args, 3);
  for k = 1:3
    if ~isequal(got{k}, reference{k})
      error('%s: output %d differs', what, k);
    end
  end
  if ~strcmp(printed, ['likel' char(13)])
    error('%s: printed "%s", expected "likel\\r" once', what, printed);
  end
end

% Calls that succeed: name matrices of other heights, scalars to truncate, the outputs by nlhs,
% and the failure value of undefined coefficients.
function check_calls(a, good, with)
  [reference, printed] = call_gateway(good, 3);
  if ~strcmp(printed, ['likel' char(13)])
    error('printed "%s", expected "likel\\r" once', printed);
  end
  if ~(isfinite(reference{1}) && reference{1} < 1e300)
    error('the example gives no finite likelihood: %g', reference{1});
  end
  assert(isequal(size(reference{2}), [2 1]) && isequal(size(reference{3}), [2 2]));

  % Three observed names in a 5 x 3 matrix are three names of 5 characters and 15 blanks;
  % 25 rows are cut to the first 20; 2000 characters in all are accepted.
  three = with(4, a.data(1:3, :));
  three{6} = name_matrix(a.observed(1:3), 20);
  [ref3] = call_gateway(three, 3);
  five_rows = three;
  five_rows{6} = name_matrix(a.observed(1:3), 5);
  expect_same(five_rows, ref3, '5-row observed names');
  tall = three;
  tall{6} = [name_matrix(a.observed(1:3), 20); repmat('z', 5, 3)];
  expect_same(tall, ref3, '25-row observed names');
  largest = three;
  largest{6} = [name_matrix(a.observed(1:3), 20); repmat(' ', 646, 3)];
  assert(numel(largest{6}) == 1998);
  largest{7} = [name_matrix(a.errlist, 20); repmat(' ', 180, numel(a.errlist))];
  assert(numel(largest{7}) == 2000);
  expect_same(largest, ref3, 'name matrices of 1998 and 2000 characters');

  % Scalars are truncated toward zero; nlag and nlead are not used.
  expect_same(with(8, 96.9), reference, 'neq 96.9');
  expect_same(with(11, -0.5), reference, 'npresample -0.5');
  expect_same([good(1:8) {-3, 7.5} good(11)], reference, 'nlag and nlead');
  % Values after the 16th parameter and columns after the 16th seed column are not read.
  seeds = [good{2} rand(2, 3)];
  expect_same([{[a.pval; NaN]} {seeds, seeds} good(4:end)], reference, 'extra parameter values and seed columns');

  % Outputs by nlhs; seed matrices of k rows give k x 1 and k x k derivatives.
  [one, printed] = call_gateway(good, 1);
  assert(numel(one) == 1 && one{1} == reference{1} && strcmp(printed, ['likel' char(13)]));
  for k = [0 3]
    out = call_gateway(call_args(a, k), 3);
    assert(out{1} == reference{1});
    assert(isequal(size(out{2}), [k 1]) && isequal(size(out{3}), [k k]));
  end

  % p9 or p10 at 0 or 1 divides by zero in the coefficients: the failure value, zero
  % derivatives, and nothing printed but the usual line.
  for bad = {[9 0], [9 1], [10 0], [10 1]}
    p = a.pval;
    p(bad{1}(1)) = bad{1}(2);
    [out, printed] = call_gateway(with(1, p), 3);
    % Compared by bit pattern: isequal takes -0 for +0.
    assert(strcmp(num2hex(out{1}), '7fe1ccf385ebc8a3'), 'p%d = %d: likel %g', bad{1}(1), bad{1}(2), out{1});
    assert(isequal(num2hex(out{2}), num2hex(zeros(2, 1))) && isequal(num2hex(out{3}), num2hex(zeros(2, 2))));
    assert(strcmp(printed, ['likel' char(13)]));
  end
  printf('gateway calls: name heights, scalars, outputs and the failure value checked\n');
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
    with(6, repmat('x', 667, 3)),          m('increase size for character buffer observedtmp in gateway')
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
  check_calls(a, good, with);
end

% The runner reports only that the script failed: show why first.
try, main(); catch err, fprintf(2, '%s\n', err.message); rethrow(err); end
