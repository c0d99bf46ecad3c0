p1	p2	rg	se	z	p	h2_p1	h2_p1_se	h2_obs	h2_obs_se	h2_int	h2_int_se	gcov	gcov_se	gcov_int	gcov_int_se
$DATA/rg/t1.sumstats.gz	$DATA/rg/t2.sumstats.gz	1.26581242	0.0930159964	13.6085455	3.56263479e-42	0.558118668	0.0535720481	0.446607284	0.0457982775	1	-nan	0.631968641	0.0441614376	0	-nan
